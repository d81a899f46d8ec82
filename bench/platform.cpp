// What kernel code takes from its surroundings, for benchmarks: the host C
// library, without GoogleTest or sanitizers. Warnings and the log go to
// standard error; a bug aborts.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_undef.h"

#include <zorka/bug.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

namespace zorka {

void *memcpy(void *dst, const void *src, size_t n) { return ::memcpy(dst, src, n); }
void *memmove(void *dst, const void *src, size_t n) { return ::memmove(dst, src, n); }
void *memset(void *dst, int c, size_t n) { return ::memset(dst, c, n); }
int memcmp(const void *a, const void *b, size_t n) { return ::memcmp(a, b, n); }
void *memchr(const void *s, int c, size_t n) { return (void *)::memchr(s, c, n); }
size_t strlen(const char *s) { return ::strlen(s); }
size_t strnlen(const char *s, size_t n) { return ::strnlen(s, n); }
char *strchr(const char *s, int c) { return (char *)::strchr(s, c); }
char *strrchr(const char *s, int c) { return (char *)::strrchr(s, c); }

void printk_emit(const char *text, size_t len)
{
	fwrite(text, 1, len, stderr);
}

void __warn_printk(const char *fmt, ...)
{
	char buf[512];
	va_list args;

	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	fputs(buf, stderr);
}

void __warn(const char *file, int line, unsigned taint)
{
	fprintf(stderr, "WARNING: at %s:%d\n", file, line);
}

void __bug(const char *file, int line)
{
	fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	abort();
}

void *kmalloc(size_t size, gfp_t flags)
{
	void *p = ::malloc(size ? size : 1);
	if (p && (flags & __GFP_ZERO))
		::memset(p, 0, size);
	return p;
}

void kfree(const void *p)
{
	::free(const_cast<void *>(p));
}

} // namespace zorka
