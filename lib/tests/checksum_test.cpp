// Internet checksums against RFC 1071's algorithm written plainly here:
// every length and alignment of random buffers surrounded by non-zero
// bytes, and the IPv4 and IPv6 pseudo-headers built byte by byte.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "host_test.h"

#include <zorka/ktest_case.h>

#include "checksum_cases.h"
#include "test_seed.h"

using namespace zorka;

namespace {

// RFC 1071: add 16-bit words (here as they read on this little-endian
// machine), an odd last byte padded with zero, and fold the carries in.
u32 rfc1071_sum(const u8 *p, size_t len, u64 sum = 0)
{
	for (size_t i = 0; i + 1 < len; i += 2)
		sum += (u32)p[i] | (u32)p[i + 1] << 8;
	if (len & 1)
		sum += p[len - 1];
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (u32)sum;
}

u16 fold(u32 sum)
{
	u64 s = sum;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (u16)s;
}

} // namespace

TEST(checksum_random, do_csum_at_every_alignment)
{
	const uint64_t seed = zorka_test_seed(0xc5);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	alignas(8) u8 buf[1100];
	for (auto &b : buf)
		b = (u8)(rng() | 1);
	for (int round = 0; round < 20; round++) {
		for (auto &b : buf)
			b = (u8)rng();
		for (size_t off = 0; off < 16; off++) {
			for (size_t len = 0; len + off + 8 < sizeof(buf); len += 1 + (len > 200 ? rng() % 40 : 0)) {
				u32 want = rfc1071_sum(buf + off, len);
				ASSERT_EQ(do_csum(buf + off, (int)len), want) << "offset " << off << " length " << len;
				ASSERT_EQ(ip_compute_csum(buf + off, (int)len), (u16)~want);
				u32 w = (u32)rng();
				ASSERT_EQ(fold(csum_partial(buf + off, (int)len, w)), fold((u32)rfc1071_sum(buf + off, len, w)));
			}
		}
	}
}

TEST(checksum_random, pseudo_headers)
{
	const uint64_t seed = zorka_test_seed(0x9e);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	for (int i = 0; i < 10000; i++) {
		u8 s4[4], d4[4];
		for (auto &b : s4)
			b = (u8)rng();
		for (auto &b : d4)
			b = (u8)rng();
		u32 len = (u32)(rng() % 65536);
		u8 proto = (u8)rng();
		u32 sum = (u32)rng();

		// IPv4: source, destination, zero, protocol, length (big-endian).
		u8 ph4[12] = {s4[0], s4[1], s4[2], s4[3], d4[0], d4[1], d4[2], d4[3],
			      0, proto, (u8)(len >> 8), (u8)len};
		u32 saddr, daddr;
		memcpy(&saddr, s4, 4);
		memcpy(&daddr, d4, 4);
		ASSERT_EQ(fold(csum_tcpudp_nofold(saddr, daddr, len, proto, sum)),
			  fold(rfc1071_sum(ph4, 12, sum)));

		// IPv6: addresses, 32-bit length, three zeros, next header.
		in6_addr a, b;
		for (auto &x : a.s6_addr)
			x = (u8)rng();
		for (auto &x : b.s6_addr)
			x = (u8)rng();
		u32 len6 = (u32)rng();
		u8 ph6[40];
		memcpy(ph6, a.s6_addr, 16);
		memcpy(ph6 + 16, b.s6_addr, 16);
		for (int k = 0; k < 4; k++)
			ph6[32 + k] = (u8)(len6 >> (24 - 8 * k));
		ph6[36] = ph6[37] = ph6[38] = 0;
		ph6[39] = proto;
		ASSERT_EQ(csum_ipv6_magic(&a, &b, len6, proto, sum), (u16)~rfc1071_sum(ph6, 40, sum));
	}
}
