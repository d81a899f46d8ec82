// Portable string routines: a first form with what the boot path needs.
#include <zorka/errno.h>
#include <zorka/string.h>

namespace zorka {

ssize_t strscpy(char *dest, const char *src, size_t count)
{
	if (!count)
		return -E2BIG;
	for (size_t i = 0; i < count; i++) {
		dest[i] = src[i];
		if (!src[i])
			return (ssize_t)i;
	}
	dest[count - 1] = '\0';
	return -E2BIG;
}

int strcmp(const char *a, const char *b)
{
	for (;; a++, b++) {
		unsigned char c1 = *a, c2 = *b;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			return 0;
	}
}

int strncmp(const char *a, const char *b, size_t count)
{
	for (; count; count--, a++, b++) {
		unsigned char c1 = *a, c2 = *b;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			break;
	}
	return 0;
}

} // namespace zorka
