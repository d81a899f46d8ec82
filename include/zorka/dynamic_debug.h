// Dynamic debug: debug-message call sites switched on and off at run time
// by queries (lib/dynamic_debug.cpp).
#pragma once

#include <zorka/compiler.h>
#include <zorka/jump_label.h>
#include <zorka/list.h>
#include <zorka/seq_buf.h>
#include <zorka/types.h>
#include <zorka/uaccess.h>

namespace zorka {

// One call site, in a module's "__dyndbg" section.
struct _ddebug {
	const char *modname;
	const char *function;
	const char *filename;
	const char *format;
	unsigned int lineno : 18;
	unsigned int flags : 8;
	// Mirrors the print flag, so that a disabled site costs one branch.
	union {
		static_key_true dd_key_true;
		static_key_false dd_key_false;
	} key;
} __aligned(8);
static_assert(sizeof(_ddebug) == 56);

// Flag bits, with their letters in the query language.
constexpr unsigned int _DPRINTK_FLAGS_NONE = 0;
constexpr unsigned int _DPRINTK_FLAGS_PRINT = 1 << 0;	      // p
constexpr unsigned int _DPRINTK_FLAGS_INCL_MODNAME = 1 << 1;  // m
constexpr unsigned int _DPRINTK_FLAGS_INCL_FUNCNAME = 1 << 2; // f
constexpr unsigned int _DPRINTK_FLAGS_INCL_LINENO = 1 << 3;   // l
constexpr unsigned int _DPRINTK_FLAGS_INCL_TID = 1 << 4;      // t
constexpr unsigned int _DPRINTK_FLAGS_INCL_ANY = _DPRINTK_FLAGS_INCL_MODNAME |
	_DPRINTK_FLAGS_INCL_FUNCNAME | _DPRINTK_FLAGS_INCL_LINENO | _DPRINTK_FLAGS_INCL_TID;

// The sites of one module.
struct ddebug_table {
	list_head link;
	const char *mod_name;
	unsigned int num_ddebugs;
	_ddebug *ddebugs;
};
static_assert(sizeof(ddebug_table) == 40);

// A parsed query: NULL strings and 0 line numbers match anything.
struct ddebug_query {
	const char *filename;
	const char *module;
	const char *function;
	const char *format;
	unsigned int first_lineno, last_lineno;
};
static_assert(sizeof(ddebug_query) == 40);

// A site's new flags are (old & mask) | flags.
struct flag_settings {
	unsigned int flags;
	unsigned int mask;
};

extern int verbose;

// Runs the queries in `query` (split at ';' and newlines; edited in place)
// for `modname` when they name no module: the sites matched, or the last
// error.
int ddebug_exec_queries(char *query, const char *modname);
// The same on a copy of `query` (at most one page).
int dynamic_debug_exec_queries(const char *query, const char *modname);

[[nodiscard]] int ddebug_add_module(_ddebug *tab, unsigned int n, const char *name);
int ddebug_remove_module(const char *mod_name);
int ddebug_dyndbg_module_param_cb(char *param, char *val, const char *modname);

// The "control" file: its write, and its read as a sequence of records
// (position 0 is the header). The file itself is created with the debug
// and proc file systems; these are what it calls.
ssize_t ddebug_proc_write(user_ptr<const char> ubuf, size_t len, loff_t *offp);

struct ddebug_iter {
	ddebug_table *table;
	unsigned int idx;
};

// ddebug_proc_start takes the tables' lock and ddebug_proc_stop drops it.
// The records are the header token and then the sites; NULL ends them.
void *ddebug_proc_start(ddebug_iter *iter, loff_t *pos);
void *ddebug_proc_next(ddebug_iter *iter, void *p, loff_t *pos);
void ddebug_proc_stop(ddebug_iter *iter);
int ddebug_proc_show(seq_buf *m, ddebug_iter *iter, void *p);

void __dynamic_pr_debug(_ddebug *descriptor, const char *fmt, ...) __printf(2, 3);

extern "C" int dynamic_debug_init();

} // namespace zorka
