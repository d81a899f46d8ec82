// The machine routines are assembly in the kernel (arch/arm64/lib); on the
// host the C library's serve, with the kernel's conventions where they differ.
#include <cstring>

#include "host_undef.h"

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
// The machine routine never matches the terminator.
char *strrchr(const char *s, int c) { return (u8)c ? (char *)::strrchr(s, c) : nullptr; }

} // namespace zorka
