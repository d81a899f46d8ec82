// Formatting engine: a small first form (%s %c %d %i %u %x %X %p %%, flags
// '-' and '0', widths, l/ll/z), enough for the boot path.
#include <zorka/sprintf.h>
#include <zorka/string.h>

namespace zorka {

namespace {

struct out {
	char *p, *end;
	void put(char c)
	{
		if (p < end)
			*p = c;
		p++;
	}
};

void put_num(out &o, unsigned long long v, unsigned base, bool neg, int width, bool zero, bool left, bool upper)
{
	char tmp[24];
	int n = 0;
	const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	do {
		tmp[n++] = digits[v % base];
		v /= base;
	} while (v);
	int len = n + (neg ? 1 : 0);
	if (!left && !zero)
		for (; width > len; width--)
			o.put(' ');
	if (neg)
		o.put('-');
	if (!left && zero)
		for (; width > len; width--)
			o.put('0');
	while (n)
		o.put(tmp[--n]);
	for (; width > len; width--)
		o.put(' ');
}

} // namespace

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	out o{buf, buf + size};
	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			o.put(*fmt);
			continue;
		}
		fmt++;
		bool left = false, zero = false;
		for (;; fmt++) {
			if (*fmt == '-')
				left = true;
			else if (*fmt == '0')
				zero = true;
			else
				break;
		}
		int width = 0;
		while (*fmt >= '0' && *fmt <= '9')
			width = width * 10 + (*fmt++ - '0');
		int lng = 0;
		while (*fmt == 'l' || *fmt == 'z') {
			lng++;
			fmt++;
		}
		switch (*fmt) {
		case 's': {
			const char *s = va_arg(args, const char *);
			if (!s)
				s = "(null)";
			int len = (int)strlen(s);
			if (!left)
				for (int w = width; w > len; w--)
					o.put(' ');
			while (*s)
				o.put(*s++);
			if (left)
				for (int w = width; w > len; w--)
					o.put(' ');
			break;
		}
		case 'c':
			o.put((char)va_arg(args, int));
			break;
		case 'd':
		case 'i': {
			long long v = lng ? va_arg(args, long long) : va_arg(args, int);
			put_num(o, v < 0 ? -(unsigned long long)v : v, 10, v < 0, width, zero, left, false);
			break;
		}
		case 'u':
		case 'x':
		case 'X': {
			unsigned long long v = lng ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
			put_num(o, v, *fmt == 'u' ? 10 : 16, false, width, zero, left, *fmt == 'X');
			break;
		}
		case 'p':
			put_num(o, (unsigned long)va_arg(args, void *), 16, false, 16, true, false, false);
			break;
		case '%':
			o.put('%');
			break;
		default:
			goto done;
		}
	}
done:
	if (size)
		*(o.p < o.end ? o.p : o.end - 1) = '\0';
	return (int)(o.p - buf);
}

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

} // namespace zorka

namespace zorka {

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int n = vsnprintf(buf, size, fmt, args);
	if ((size_t)n < size)
		return n;
	return size ? (int)size - 1 : 0;
}

} // namespace zorka
