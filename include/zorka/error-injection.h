// The error-injection list: kernel functions marked as safe places to make
// fail, with the kind of error each may return.
#pragma once

#include <zorka/compiler.h>
#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

struct module;
struct seq_file;

enum {
	EI_ETYPE_NONE,       // not listed
	EI_ETYPE_NULL,       // may return NULL
	EI_ETYPE_ERRNO,      // may return an error number
	EI_ETYPE_ERRNO_NULL, // either
	EI_ETYPE_TRUE,       // may return true
};

// One record of the image's (or a module's) marked-function table.
struct error_injection_entry {
	unsigned long addr;
	int etype;
};

// The same record as the marking macro emits it: a typed function pointer
// keeps the initialiser a constant.
template <typename F> struct error_injection_site {
	F addr;
	int etype;
};
static_assert(sizeof(error_injection_site<void (*)()>) == sizeof(error_injection_entry));

#define ALLOW_ERROR_INJECTION(fname, _etype)						\
	[[gnu::used, gnu::section("_error_injection_whitelist"), gnu::aligned(8)]]	\
	static constinit const ::zorka::error_injection_site<decltype(&fname)>		\
		ZORKA_CONCAT(__eil_addr_, fname) = { &fname, ::zorka::EI_ETYPE_##_etype }

// A listed function's range and type.
struct ei_entry {
	list_head list;
	unsigned long start_addr;
	unsigned long end_addr;
	int etype;
	void *priv; // the owning module, or NULL for the image
};

bool within_error_injection_list(unsigned long addr);
int get_injectable_error_type(unsigned long addr);

// Adds the functions of a table (the image's, or a module's with the module
// as owner); entries that are not text, or whose symbol is unknown, are
// skipped with a message.
void populate_error_injection_list(const error_injection_entry *start,
				   const error_injection_entry *end, void *priv);
// The module notifier: adds a coming module's functions and drops a going
// one's (states MODULE_STATE_COMING and MODULE_STATE_GOING).
int ei_module_callback(unsigned long val, module *mod);
// The text of the "list" file: "%ps\t%s\n" per function.
void error_injection_list_show(seq_file *m);

} // namespace zorka
