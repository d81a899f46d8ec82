// String and memory routines. The hottest ones are the AArch64 machine
// routines in arch/arm64/lib; the rest are portable, in lib/string.cpp.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

// Machine routines (arch/arm64/lib). memmove is the same routine as memcpy.
asmlinkage void *memcpy(void *dst, const void *src, size_t n);
asmlinkage void *memmove(void *dst, const void *src, size_t n);
asmlinkage void *memset(void *dst, int c, size_t n);
asmlinkage int memcmp(const void *a, const void *b, size_t n);
asmlinkage void *memchr(const void *s, int c, size_t n);
asmlinkage size_t strlen(const char *s);
asmlinkage size_t strnlen(const char *s, size_t maxlen);
asmlinkage char *strchr(const char *s, int c);
asmlinkage char *strrchr(const char *s, int c);

// Portable routines (lib/string.cpp).
asmlinkage char *strcpy(char *dest, const char *src);
asmlinkage char *stpcpy(char *dest, const char *src);
asmlinkage char *strcat(char *dest, const char *src);
asmlinkage char *strncpy(char *dest, const char *src, size_t count);
asmlinkage char *strncat(char *dest, const char *src, size_t count);
asmlinkage size_t strlcpy(char *dest, const char *src, size_t size);
asmlinkage size_t strlcat(char *dest, const char *src, size_t count);
asmlinkage ssize_t strscpy(char *dest, const char *src, size_t count);
asmlinkage ssize_t strscpy_pad(char *dest, const char *src, size_t count);
asmlinkage int strcmp(const char *a, const char *b);
asmlinkage int strncmp(const char *a, const char *b, size_t count);
asmlinkage int strcasecmp(const char *a, const char *b);
asmlinkage int strncasecmp(const char *a, const char *b, size_t len);
asmlinkage char *strchrnul(const char *s, int c);
asmlinkage char *strnchr(const char *s, size_t count, int c);
asmlinkage char *strnchrnul(const char *s, size_t count, int c);
asmlinkage char *skip_spaces(const char *s);
asmlinkage char *strim(char *s);
asmlinkage size_t strspn(const char *s, const char *accept);
asmlinkage size_t strcspn(const char *s, const char *reject);
asmlinkage char *strpbrk(const char *cs, const char *ct);
asmlinkage char *strsep(char **s, const char *ct);
asmlinkage char *strstr(const char *s1, const char *s2);
asmlinkage char *strnstr(const char *s1, const char *s2, size_t len);
asmlinkage char *strreplace(char *s, char old, char new_);
asmlinkage bool sysfs_streq(const char *s1, const char *s2);
asmlinkage int match_string(const char *const *array, size_t n, const char *string);
asmlinkage int __sysfs_match_string(const char *const *array, size_t n, const char *str);
asmlinkage void *memset16(u16 *s, u16 v, size_t count);
asmlinkage void *memset32(u32 *s, u32 v, size_t count);
asmlinkage void *memset64(u64 *s, u64 v, size_t count);
asmlinkage void *memscan(void *addr, int c, size_t size);
asmlinkage void *memchr_inv(const void *start, int c, size_t bytes);
asmlinkage int bcmp(const void *a, const void *b, size_t len);
asmlinkage [[noreturn]] void fortify_panic(const char *name);

// a's pointers then b's, null-terminated, in a new array (null on failure).
[[nodiscard]] void **__memcat_p(void **a, void **b);

} // namespace zorka
