// Software population counts (the parallel bit count) and memweight.
#include <zorka/bug.h>
#include <zorka/hweight.h>

namespace zorka {

unsigned int __sw_hweight32(unsigned int w)
{
	w -= (w >> 1) & 0x55555555;
	w = (w & 0x33333333) + ((w >> 2) & 0x33333333);
	w = (w + (w >> 4)) & 0x0f0f0f0f;
	return (w * 0x01010101) >> 24;
}

unsigned int __sw_hweight16(unsigned int w)
{
	unsigned int res = w - ((w >> 1) & 0x5555);
	res = (res & 0x3333) + ((res >> 2) & 0x3333);
	res = (res + (res >> 4)) & 0x0f0f;
	return (res + (res >> 8)) & 0x00ff;
}

unsigned int __sw_hweight8(unsigned int w)
{
	unsigned int res = w - ((w >> 1) & 0x55);
	res = (res & 0x33) + ((res >> 2) & 0x33);
	return (res + (res >> 4)) & 0x0f;
}

unsigned long __sw_hweight64(u64 w)
{
	w -= (w >> 1) & 0x5555555555555555ULL;
	w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
	w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
	return (unsigned long)((w * 0x0101010101010101ULL) >> 56);
}

size_t memweight(const void *ptr, size_t bytes)
{
	size_t ret = 0;
	const unsigned char *bitmap = (const unsigned char *)ptr;
	for (; bytes > 0 && ((unsigned long)bitmap) % sizeof(long); bytes--, bitmap++)
		ret += __sw_hweight8(*bitmap);
	size_t longs = bytes / sizeof(long);
	if (longs) {
		// The word count stays below 2^25 - 1.
		BUG_ON(longs >= (1UL << 25) - 1);
		const unsigned long *w = (const unsigned long *)bitmap;
		for (size_t k = 0; k < longs; k++)
			ret += __sw_hweight64(w[k]);
		bytes -= longs * sizeof(long);
		bitmap += longs * sizeof(long);
	}
	for (; bytes > 0; bytes--, bitmap++)
		ret += __sw_hweight8(*bitmap);
	return ret;
}

} // namespace zorka
