// Internet checksum primitives.
//
// do_csum reads whole aligned words only, masking the bytes outside the
// buffer: the head and tail words may hold other objects' bytes (hence no
// address sanitizer here), but never another page's. Odd start addresses
// shift every byte into the other half of its 16-bit word; one byte swap at
// the end puts them back.
#include <zorka/bitops.h>
#include <zorka/checksum.h>

namespace zorka {

namespace {

// Add with end-around carry.
inline u64 accumulate(u64 sum, u64 data)
{
	sum += data;
	return sum + (sum < data);
}

inline u32 fold64(u64 sum)
{
	sum = accumulate(sum, ror64(sum, 32)) >> 32;
	return (u32)sum;
}

inline u16 fold32(u32 sum)
{
	sum += ror32(sum, 16);
	return (u16)(sum >> 16);
}

} // namespace

__attribute__((no_sanitize("address")))
unsigned int do_csum(const unsigned char *buff, int len)
{
	if (unlikely(len <= 0))
		return 0;

	unsigned int offset = (uintptr_t)buff & 7;
	const u64 *ptr = (const u64 *)(buff - offset);
	u64 sum64 = 0;
	u64 data;

	len = len + (int)offset - 8;
	// Clear the bytes before the buffer: the low ones, little-endian.
	data = *ptr++;
	data = (data >> (offset * 8)) << (offset * 8);

	while (unlikely(len > 64)) {
		u64 t0 = accumulate(ptr[0], ptr[1]);
		u64 t1 = accumulate(ptr[2], ptr[3]);
		u64 t2 = accumulate(ptr[4], ptr[5]);
		u64 t3 = accumulate(ptr[6], ptr[7]);
		sum64 = accumulate(sum64, accumulate(accumulate(t0, t1), accumulate(t2, t3)));
		ptr += 8;
		len -= 64;
	}
	while (len > 8) {
		sum64 = accumulate(sum64, data);
		sum64 = accumulate(sum64, ptr[0]);
		data = ptr[1];
		ptr += 2;
		len -= 16;
	}
	if (len > 0) {
		sum64 = accumulate(sum64, data);
		data = *ptr;
		len -= 8;
	}
	// len is now 0..-7: clear the -len bytes past the end.
	unsigned int shift = (unsigned int)(-len) * 8;
	data = shift ? (data << shift) >> shift : data;
	sum64 = accumulate(sum64, data);

	unsigned int sum = fold32(fold64(sum64));
	if (offset & 1)
		sum = (u16)((sum >> 8) | (sum << 8));
	return sum;
}

__sum16 csum_ipv6_magic(const in6_addr *saddr, const in6_addr *daddr, u32 len, u8 proto,
			__wsum csum)
{
	u64 sum = csum;

	// The pseudo-header's length and next-header fields as they lie in
	// memory, read as little-endian words.
	sum += (u32)__builtin_bswap32(len) + ((u64)proto << 24);
	const in6_addr *addrs[] = {saddr, daddr};
	for (const in6_addr *a : addrs) {
		u64 lo, hi;
		__builtin_memcpy(&lo, a->s6_addr, 8);
		__builtin_memcpy(&hi, a->s6_addr + 8, 8);
		sum = accumulate(sum, accumulate(lo, hi));
	}
	return (__sum16)~fold32(fold64(sum));
}

} // namespace zorka
