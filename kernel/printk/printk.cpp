// printk, first form: format into a line buffer and hand it to the console.
// The log ring, levels and console list come with the kernel-log work.
#include <zorka/printk.h>
#include <zorka/sprintf.h>

namespace zorka {

namespace {
constexpr size_t PRINTK_LINE_MAX = 1024;
char printk_buf[PRINTK_LINE_MAX];
} // namespace

int vprintk(const char *fmt, va_list args)
{
	// Strip the level prefixes: there is only one console and no filtering yet.
	while (fmt[0] == KERN_SOH_ASCII && fmt[1])
		fmt += 2;
	int len = vscnprintf(printk_buf, sizeof(printk_buf), fmt, args);
	printk_emit(printk_buf, (size_t)len);
	return len;
}

int printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk(fmt, args);
	va_end(args);
	return r;
}

} // namespace zorka
