// Warning reports with their own message, first form: no trap instructions
// or bug table yet, so the report is printed from the site's own call.
#include <zorka/bug.h>
#include <zorka/printk.h>

namespace zorka {

void __warn_printk(const char *fmt, ...)
{
	printk(KERN_WARNING "------------[ cut here ]------------\n");
	va_list args;
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

} // namespace zorka
