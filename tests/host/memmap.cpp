// Defaults for tests that link the memory map's code (through the page
// pool) without booting it. Weak: a test that boots memory brings its own.
#include <zorka/bug.h>
#include <zorka/panic.h>
#include <zorka/printk.h>
#include <zorka/sparse.h>

namespace zorka {

// The host's memory map needs no page tables.
[[gnu::weak]] int vmemmap_populate(unsigned long, unsigned long, int)
{
	return 0;
}

[[gnu::weak]] void panic(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
	BUG();
}

} // namespace zorka
