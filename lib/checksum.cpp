// Internet checksum entry points over the architecture's summing loop.
#include <zorka/checksum.h>

namespace zorka {

__wsum csum_partial(const void *buff, int len, __wsum wsum)
{
	u32 sum = do_csum((const unsigned char *)buff, len);
	u32 result = sum + wsum;
	// End-around carry.
	result += (result < sum);
	return result;
}

__sum16 ip_compute_csum(const void *buff, int len)
{
	return (__sum16)~do_csum((const unsigned char *)buff, len);
}

__wsum csum_tcpudp_nofold(__be32 saddr, __be32 daddr, u32 len, u8 proto, __wsum sum)
{
	u64 s = sum;

	s += saddr;
	s += daddr;
	// Protocol and length, placed as they lie in the pseudo-header on a
	// little-endian machine.
	s += (u32)((proto + len) << 8);
	s = (s & 0xffffffff) + (s >> 32);
	s = (s & 0xffffffff) + (s >> 32);
	return (__wsum)s;
}

} // namespace zorka
