// Halving search; the pivot arithmetic never overflows because num only
// shrinks.
#include <zorka/bsearch.h>

namespace zorka {

void *bsearch(const void *key, const void *base, size_t num, size_t size,
	      int (*cmp)(const void *key, const void *elt))
{
	auto *b = (const char *)base;

	while (num > 0) {
		const char *pivot = b + (num / 2) * size;
		int r = cmp(key, pivot);

		if (r == 0)
			return (void *)pivot;
		if (r > 0) {
			b = pivot + size;
			num--;
		}
		num /= 2;
	}
	return nullptr;
}

} // namespace zorka
