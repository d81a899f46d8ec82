// The Internet checksum (RFC 1071): ones'-complement sums of 16-bit words.
//
// A partial sum __wsum is a 32-bit accumulator; a final __sum16 is the
// complement of the folded sum. The summing loop is the architecture's
// (arch/arm64/lib/csum.cpp), the entry points lib/checksum.cpp.
#pragma once

#include <uapi/zorka/in6.h>
#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

using __wsum = u32;
using __sum16 = u16;
using __be32 = u32;

// Folded 16-bit sum of the buffer, in the data's byte order.
unsigned int do_csum(const unsigned char *buff, int len);
__sum16 csum_ipv6_magic(const in6_addr *saddr, const in6_addr *daddr, u32 len, u8 proto,
			__wsum csum);

__wsum csum_partial(const void *buff, int len, __wsum sum);
__sum16 ip_compute_csum(const void *buff, int len);
__wsum csum_tcpudp_nofold(__be32 saddr, __be32 daddr, u32 len, u8 proto, __wsum sum);

} // namespace zorka
