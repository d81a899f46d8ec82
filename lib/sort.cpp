// Bottom-up heap sort: one comparison per level on the way down, no
// recursion, no extra memory.
#include <zorka/sort.h>

namespace zorka {

namespace {

// Word swaps go from the last word down to the first. The base need not be
// aligned: memcpy of a word compiles to plain (unaligned-capable) loads.
template <typename W> void swap_words(void *a, void *b, size_t n)
{
	do {
		n -= sizeof(W);
		W x, y;
		__builtin_memcpy(&x, (char *)a + n, sizeof(W));
		__builtin_memcpy(&y, (char *)b + n, sizeof(W));
		__builtin_memcpy((char *)a + n, &y, sizeof(W));
		__builtin_memcpy((char *)b + n, &x, sizeof(W));
	} while (n);
}

void swap_bytes(void *a, void *b, size_t n)
{
	do {
		n--;
		char t = ((char *)a)[n];
		((char *)a)[n] = ((char *)b)[n];
		((char *)b)[n] = t;
	} while (n);
}

enum class builtin_swap { none, words_64, words_32, bytes };

struct sorter {
	cmp_r_func_t cmp;
	cmp_func_t plain_cmp; // set when called through sort()
	swap_func_t swap;
	builtin_swap kind;
	const void *priv;

	int compare(const void *a, const void *b) const
	{
		if (plain_cmp)
			return plain_cmp(a, b);
		return cmp(a, b, priv);
	}

	void do_swap(void *a, void *b, size_t size) const
	{
		switch (kind) {
		case builtin_swap::words_64:
			swap_words<u64>(a, b, size);
			break;
		case builtin_swap::words_32:
			swap_words<u32>(a, b, size);
			break;
		case builtin_swap::bytes:
			swap_bytes(a, b, size);
			break;
		case builtin_swap::none:
			swap(a, b, (int)size);
			break;
		}
	}
};

// Parent of the element at byte offset i: subtract one element, and one more
// if that leaves an odd multiple of the size, then halve. `lsbit` is the
// lowest set bit of the size.
inline size_t parent(size_t i, size_t lsbit, size_t size)
{
	i -= size;
	i -= size & -(i & lsbit);
	return i / 2;
}

void heap_sort(char *base, size_t num, size_t size, const sorter &s)
{
	size_t n = num * size;
	size_t a = (num / 2) * size;
	const size_t lsbit = size & -size;

	if (!a) // fewer than two elements, or size 0
		return;

	for (;;) {
		size_t b, c, d;

		if (a) {
			a -= size; // building the heap: sift down a
		} else {
			n -= size;
			if (!n)
				return;
			s.do_swap(base, base + n, size); // extract the root
		}

		// Follow the larger child down to a leaf.
		for (b = a; c = 2 * b + size, (d = c + size) < n;)
			b = s.compare(base + c, base + d) >= 0 ? c : d;
		if (d == n) // the last leaf has no sibling
			b = c;

		// Back up to where a belongs, then rotate it into place.
		while (b != a && s.compare(base + a, base + b) >= 0)
			b = parent(b, lsbit, size);
		c = b;
		while (b != a) {
			b = parent(b, lsbit, size);
			s.do_swap(base + b, base + c, size);
		}
	}
}

builtin_swap pick_swap(swap_func_t swap_func, size_t size)
{
	if (swap_func)
		return builtin_swap::none;
	if (size % 8 == 0)
		return builtin_swap::words_64;
	if (size % 4 == 0)
		return builtin_swap::words_32;
	return builtin_swap::bytes;
}

} // namespace

void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_func_t swap_func,
	    const void *priv)
{
	sorter s{cmp_func, nullptr, swap_func, pick_swap(swap_func, size), priv};
	heap_sort((char *)base, num, size, s);
}

void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	// The plain comparison travels as the private pointer, the reentrant
	// slot stays empty.
	sorter s{nullptr, cmp_func, swap_func, pick_swap(swap_func, size), (const void *)cmp_func};
	heap_sort((char *)base, num, size, s);
}

} // namespace zorka
