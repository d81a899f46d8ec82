// Taint flags (first form: the panic and oops paths come with the exceptions work).
#include <zorka/panic.h>
#include <zorka/printk.h>
#include <zorka/reboot.h>
#include <zorka/sprintf.h>

namespace zorka {

constinit unsigned long tainted_mask = 0;

void add_taint(unsigned flag)
{
	__atomic_fetch_or(&tainted_mask, 1UL << flag, __ATOMIC_RELAXED);
}

#ifndef ZORKA_HOST
void panic(const char *fmt, ...)
{
	static char buf[1024];
	va_list args;
	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	printk(KERN_EMERG "Kernel panic - not syncing: %s\n", buf);
	machine_halt();
}
#endif

} // namespace zorka
