// Warning and bug reports, first form: no trap instructions or bug table
// yet, so the report is printed from the site's own call.
#include <zorka/bug.h>
#include <zorka/panic.h>
#include <zorka/printk.h>
#include <zorka/reboot.h>

namespace zorka {

void __warn_printk(const char *fmt, ...)
{
	printk(KERN_WARNING "------------[ cut here ]------------\n");
	va_list args;
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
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

} // namespace zorka
