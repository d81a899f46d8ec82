// Portable string and memory routines. The hottest ones (memcpy, memset,
// strlen, ...) are the machine routines of arch/arm64/lib; these call them.
#include <asm/page-def.h>
#include <zorka/bug.h>
#include <zorka/ctype.h>
#include <zorka/errno.h>
#include <zorka/printk.h>
#include <zorka/string.h>

namespace zorka {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "word tricks assume little-endian");

constexpr u64 ONES = 0x0101010101010101ULL;
constexpr u64 HIGHS = 0x8080808080808080ULL;

struct __attribute__((packed, may_alias)) unaligned_u64 {
	u64 v;
};
using aligned_u64 = u64 __attribute__((may_alias));

// A word load that may run past the end of the object (never past its page):
// deliberately invisible to the address sanitizers.
__attribute__((no_sanitize("address", "kernel-address"))) inline u64
read_word_at_a_time(const void *p)
{
	return ((const unaligned_u64 *)p)->v;
}

// Non-zero exactly when x holds a zero byte; the lowest set bit marks the
// first one (bits above it may be false hits from the borrow).
inline u64 zero_bytemask(u64 x)
{
	return (x - ONES) & ~x & HIGHS;
}

inline unsigned int first_zero_byte(u64 mask)
{
	return __builtin_ctzll(mask) / 8;
}

inline const u8 *check_bytes8(const u8 *start, u8 value, size_t bytes)
{
	for (; bytes; start++, bytes--)
		if (*start != value)
			return start;
	return nullptr;
}

} // namespace

char *strcpy(char *dest, const char *src)
{
	char *tmp = dest;

	while ((*tmp++ = *src++) != '\0')
		;
	return dest;
}

char *stpcpy(char *dest, const char *src)
{
	while ((*dest++ = *src++) != '\0')
		;
	return dest - 1;
}

char *strcat(char *dest, const char *src)
{
	strcpy(dest + strlen(dest), src);
	return dest;
}

char *strncpy(char *dest, const char *src, size_t count)
{
	char *tmp = dest;

	// Past the end of src, keep storing its NUL: that is the padding.
	for (; count; count--) {
		if ((*tmp = *src) != '\0')
			src++;
		tmp++;
	}
	return dest;
}

char *strncat(char *dest, const char *src, size_t count)
{
	char *tmp = dest + strlen(dest);

	for (; count; count--) {
		if ((*tmp = *src++) == '\0')
			return dest;
		tmp++;
	}
	*tmp = '\0';
	return dest;
}

size_t strlcpy(char *dest, const char *src, size_t size)
{
	size_t ret = strlen(src);

	if (size) {
		size_t len = ret >= size ? size - 1 : ret;

		memcpy(dest, src, len);
		dest[len] = '\0';
	}
	return ret;
}

size_t strlcat(char *dest, const char *src, size_t count)
{
	size_t dsize = strlen(dest);
	size_t len = strlen(src);
	size_t res = dsize + len;

	// The destination already overran its buffer: nothing safe is left to do.
	BUG_ON(dsize >= count);

	dest += dsize;
	count -= dsize;
	if (len >= count)
		len = count - 1;
	memcpy(dest, src, len);
	dest[len] = '\0';
	return res;
}

ssize_t strscpy(char *dest, const char *src, size_t count)
{
	size_t max = count;
	size_t res = 0;

	if (count == 0 || WARN_ONCE(count > 0x7fffffffUL, "strscpy: count %zu too large\n", count))
		return -E2BIG;

	// An unaligned word read must not cross into the next page, which may
	// be unmapped; aligned words never straddle a page.
	if ((unsigned long)src & 7) {
		size_t limit = PAGE_SIZE - ((unsigned long)src & ~PAGE_MASK);

		if (limit < max)
			max = limit;
	}

	while (max >= 8) {
		u64 c = read_word_at_a_time(src + res);
		u64 zero = zero_bytemask(c);

		if (zero) {
			unsigned int idx = first_zero_byte(zero);

			// Keep the bytes before the NUL; the NUL and what follows become 0.
			((unaligned_u64 *)(dest + res))->v = idx ? c & (~0ULL >> (64 - 8 * idx)) : 0;
			return res + idx;
		}
		((unaligned_u64 *)(dest + res))->v = c;
		res += 8;
		count -= 8;
		max -= 8;
	}

	while (count) {
		char c = src[res];

		dest[res] = c;
		if (!c)
			return res;
		res++;
		count--;
	}

	// Truncated: terminate within the buffer.
	if (res)
		dest[res - 1] = '\0';
	return -E2BIG;
}

ssize_t strscpy_pad(char *dest, const char *src, size_t count)
{
	ssize_t written = strscpy(dest, src, count);

	// On -E2BIG the buffer is either full or was refused as a whole.
	if (written < 0 || (size_t)written == count - 1)
		return written;
	memset(dest + written + 1, 0, count - written - 1);
	return written;
}

int strcmp(const char *a, const char *b)
{
	for (;;) {
		unsigned char c1 = *a++;
		unsigned char c2 = *b++;

		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			return 0;
	}
}

int strncmp(const char *a, const char *b, size_t count)
{
	for (; count; count--) {
		unsigned char c1 = *a++;
		unsigned char c2 = *b++;

		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			break;
	}
	return 0;
}

int strcasecmp(const char *a, const char *b)
{
	int c1, c2;

	do {
		c1 = tolower(*a++);
		c2 = tolower(*b++);
	} while (c1 == c2 && c1 != 0);
	return c1 - c2;
}

int strncasecmp(const char *a, const char *b, size_t len)
{
	unsigned char c1, c2;

	if (!len)
		return 0;
	do {
		c1 = *a++;
		c2 = *b++;
		if (!c1 || !c2)
			break;
		if (c1 == c2)
			continue;
		c1 = tolower(c1);
		c2 = tolower(c2);
		if (c1 != c2)
			break;
	} while (--len);
	return (int)c1 - (int)c2;
}

char *strchrnul(const char *s, int c)
{
	while (*s && *s != (char)c)
		s++;
	return (char *)s;
}

char *strnchr(const char *s, size_t count, int c)
{
	for (; count; count--, s++) {
		if (*s == (char)c)
			return (char *)s;
		if (!*s)
			break;
	}
	return nullptr;
}

char *strnchrnul(const char *s, size_t count, int c)
{
	while (count-- && *s && *s != (char)c)
		s++;
	return (char *)s;
}

char *skip_spaces(const char *s)
{
	while (isspace(*s))
		s++;
	return (char *)s;
}

char *strim(char *s)
{
	size_t size = strlen(s);

	if (!size)
		return s;
	while (size && isspace(s[size - 1]))
		size--;
	s[size] = '\0';
	return skip_spaces(s);
}

size_t strspn(const char *s, const char *accept)
{
	const char *p;

	for (p = s; *p; p++)
		if (!strchr(accept, *p))
			break;
	return p - s;
}

size_t strcspn(const char *s, const char *reject)
{
	const char *p;

	for (p = s; *p; p++)
		if (strchr(reject, *p))
			break;
	return p - s;
}

char *strpbrk(const char *cs, const char *ct)
{
	for (; *cs; cs++)
		if (strchr(ct, *cs))
			return (char *)cs;
	return nullptr;
}

char *strsep(char **s, const char *ct)
{
	char *sbegin = *s;
	char *end;

	if (!sbegin)
		return nullptr;
	end = strpbrk(sbegin, ct);
	if (end)
		*end++ = '\0';
	*s = end;
	return sbegin;
}

char *strstr(const char *s1, const char *s2)
{
	size_t l2 = strlen(s2);
	size_t l1;

	if (!l2)
		return (char *)s1;
	l1 = strlen(s1);
	for (; l1 >= l2; l1--, s1++)
		if (!memcmp(s1, s2, l2))
			return (char *)s1;
	return nullptr;
}

// The caller vouches for len readable bytes at s1; a NUL inside them does not
// end the search, so no strnlen of s1 is needed.
char *strnstr(const char *s1, const char *s2, size_t len)
{
	size_t l2 = strlen(s2);

	if (!l2)
		return (char *)s1;
	for (; len >= l2; len--, s1++)
		if (!memcmp(s1, s2, l2))
			return (char *)s1;
	return nullptr;
}

char *strreplace(char *s, char old, char new_)
{
	for (; *s; s++)
		if (*s == old)
			*s = new_;
	return s;
}

bool sysfs_streq(const char *s1, const char *s2)
{
	while (*s1 && *s1 == *s2) {
		s1++;
		s2++;
	}
	if (*s1 == *s2)
		return true;
	if (!*s1 && *s2 == '\n' && !s2[1])
		return true;
	if (*s1 == '\n' && !s1[1] && !*s2)
		return true;
	return false;
}

int match_string(const char *const *array, size_t n, const char *string)
{
	for (size_t index = 0; index < n; index++) {
		if (!array[index])
			break;
		if (!strcmp(array[index], string))
			return (int)index;
	}
	return -EINVAL;
}

int __sysfs_match_string(const char *const *array, size_t n, const char *str)
{
	for (size_t index = 0; index < n; index++) {
		if (!array[index])
			break;
		if (sysfs_streq(array[index], str))
			return (int)index;
	}
	return -EINVAL;
}

void *memset16(u16 *s, u16 v, size_t count)
{
	for (u16 *p = s; count; count--)
		*p++ = v;
	return s;
}

void *memset32(u32 *s, u32 v, size_t count)
{
	for (u32 *p = s; count; count--)
		*p++ = v;
	return s;
}

void *memset64(u64 *s, u64 v, size_t count)
{
	for (u64 *p = s; count; count--)
		*p++ = v;
	return s;
}

void *memscan(void *addr, int c, size_t size)
{
	u8 *p = (u8 *)addr;

	for (; size; size--, p++)
		if (*p == (u8)c)
			return p;
	return p;
}

void *memchr_inv(const void *start, int c, size_t bytes)
{
	const u8 *p = (const u8 *)start;
	u8 value = (u8)c;

	if (bytes <= 16)
		return (void *)check_bytes8(p, value, bytes);

	u64 value64 = value * ONES;
	size_t prefix = (unsigned long)p % 8;

	if (prefix) {
		prefix = 8 - prefix;
		if (const u8 *r = check_bytes8(p, value, prefix))
			return (void *)r;
		p += prefix;
		bytes -= prefix;
	}

	for (size_t words = bytes / 8; words; words--, p += 8)
		if (*(const aligned_u64 *)p != value64)
			return (void *)check_bytes8(p, value, 8);

	return (void *)check_bytes8(p, value, bytes % 8);
}

int bcmp(const void *a, const void *b, size_t len)
{
	return memcmp(a, b, len);
}

void fortify_panic(const char *name)
{
	pr_emerg("detected buffer overflow in %s\n", name);
	BUG();
}

} // namespace zorka
