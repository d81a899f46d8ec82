// Bit searches over bitmaps, one word at a time.
#include <zorka/bitmap.h>
#include <zorka/utility.h>

namespace zorka {

// addr1 & addr2 (when addr2 is given), inverted for zero searches. With le
// the words hold little-endian bit numbering on a byte-swapped view, so the
// start mask and the found word are swapped before their bits are taken.
unsigned long _find_next_bit(const unsigned long *addr1, const unsigned long *addr2,
			     unsigned long nbits, unsigned long start, unsigned long invert,
			     unsigned long le)
{
	if (unlikely(start >= nbits))
		return nbits;

	auto word = [&](unsigned long idx) {
		unsigned long w = addr1[idx];
		if (addr2)
			w &= addr2[idx];
		return w ^ invert;
	};

	unsigned long tmp = word(start / BITS_PER_LONG);
	unsigned long mask = BITMAP_FIRST_WORD_MASK(start);
	if (le)
		mask = __builtin_bswap64(mask);
	tmp &= mask;
	start -= start % BITS_PER_LONG;

	while (!tmp) {
		start += BITS_PER_LONG;
		if (start >= nbits)
			return nbits;
		tmp = word(start / BITS_PER_LONG);
	}
	if (le)
		tmp = __builtin_bswap64(tmp);
	return min(start + __ffs(tmp), nbits);
}

unsigned long _find_first_bit(const unsigned long *addr, unsigned long size)
{
	for (unsigned long idx = 0; idx * BITS_PER_LONG < size; idx++)
		if (addr[idx])
			return min(idx * BITS_PER_LONG + __ffs(addr[idx]), size);
	return size;
}

unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	for (unsigned long idx = 0; idx * BITS_PER_LONG < size; idx++)
		if (addr[idx] != ~0UL)
			return min(idx * BITS_PER_LONG + ffz(addr[idx]), size);
	return size;
}

unsigned long _find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (!size)
		return size;
	unsigned long val = BITMAP_LAST_WORD_MASK(size);
	unsigned long idx = (size - 1) / BITS_PER_LONG;
	do {
		val &= addr[idx];
		if (val)
			return idx * BITS_PER_LONG + __fls(val);
		val = ~0UL;
	} while (idx--);
	return size;
}

unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr,
			       unsigned long size, unsigned long offset)
{
	offset = find_next_bit(addr, size, offset);
	if (offset == size)
		return size;
	offset -= offset % 8;
	*clump = bitmap_get_value8(addr, offset);
	return offset;
}

} // namespace zorka
