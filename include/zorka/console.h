// Consoles. First form: a single early console that printk writes to.
#pragma once

#include <zorka/types.h>

namespace zorka {

struct early_console {
	const char *name;
	void (*write)(const char *s, size_t n);
};

void register_early_console(const early_console *con);

} // namespace zorka
