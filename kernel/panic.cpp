// Taint flags and the first form of the warning and bug reports (the oops
// and panic paths come with the exceptions work).
#include <zorka/bug.h>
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

void __warn(const char *file, int line, unsigned taint)
{
	printk(KERN_WARNING "WARNING: at %s:%d\n", file, line);
	add_taint(taint);
}

void __bug(const char *file, int line)
{
	printk(KERN_CRIT "kernel BUG at %s:%u!\n", file, (unsigned)line);
	machine_power_off();
}

#ifndef ZORKA_HOST
// First form: the message and a halt (no notifier chains or other CPUs yet).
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
