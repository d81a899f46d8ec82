// Loadable modules.
//
// Least form until the module loader arrives: only the fields the library's
// exception-table trimming reads.
#pragma once

#include <zorka/types.h>

namespace zorka {

struct exception_table_entry;
struct error_injection_entry;

// The states a module notifier hears of.
enum module_state {
	MODULE_STATE_LIVE,
	MODULE_STATE_COMING,
	MODULE_STATE_GOING,
	MODULE_STATE_UNFORMED,
};

struct module_layout {
	void *base;
	unsigned int size;
};

struct module {
	module_layout init_layout; // start-up code, freed after init
	unsigned int num_exentries;
	const exception_table_entry *extable;
	// Functions marked for error injection.
	const error_injection_entry *ei_funcs;
	unsigned int num_ei_funcs;
};

// All code is built in so far: its module is NULL, and references on NULL
// are no-ops.
#define THIS_MODULE ((::zorka::module *)nullptr)

inline void __module_get(module *) {}
inline bool try_module_get(module *) { return true; }
inline void module_put(module *) {}

} // namespace zorka
