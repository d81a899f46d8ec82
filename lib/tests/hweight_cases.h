// Software population counts, memweight and BCD against the compiler's
// population count, shared by the host test and the in-kernel suite.
#include <zorka/bcd.h>
#include <zorka/hweight.h>
#include <zorka/ktest_case.h>

namespace hweight_cases {

using namespace zorka;

// A fixed mix of patterns: every byte value and xorshift words.
KCASE(hweight, software_counts_match_popcount)
{
	bool ok = true;
	for (unsigned int v = 0; v < 65536; v++) {
		ok &= __sw_hweight16(v) == (unsigned int)__builtin_popcount(v);
		ok &= __sw_hweight8(v & 0xff) == (unsigned int)__builtin_popcount(v & 0xff);
	}
	u64 x = 0x9e3779b97f4a7c15ULL;
	for (int k = 0; k < 10000; k++) {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		ok &= __sw_hweight64(x) == (unsigned long)__builtin_popcountll(x);
		ok &= __sw_hweight32((u32)x) == (unsigned int)__builtin_popcount((u32)x);
	}
	KEXPECT_TRUE(ok);
	KEXPECT_EQ(__sw_hweight8(0xff), 8u);
	KEXPECT_EQ(__sw_hweight64(~0ULL), 64ul);
	KEXPECT_EQ(__sw_hweight32(~0U), 32u);
}

KCASE(hweight, memweight_counts_only_the_area)
{
	alignas(8) unsigned char buf[64];
	for (unsigned int k = 0; k < sizeof(buf); k++)
		buf[k] = (unsigned char)(k * 37 + 11);
	for (unsigned int start = 0; start < 9; start++) {
		for (unsigned int len = 0; len + start <= sizeof(buf); len += 5) {
			size_t want = 0;
			for (unsigned int k = start; k < start + len; k++)
				want += (size_t)__builtin_popcount(buf[k]);
			KEXPECT_EQ(memweight(buf + start, len), want);
		}
	}
	buf[1] = buf[2] = buf[3] = 0xff;
	KEXPECT_EQ(memweight(buf + 1, 3), 24u); // 3 bytes at an odd address
}

KCASE(hweight, bcd_round_trips)
{
	KEXPECT_EQ(_bcd2bin(0x59), 59u);
	KEXPECT_EQ(_bin2bcd(59), 0x59);
	for (unsigned int v = 0; v < 100; v++)
		KEXPECT_EQ(_bcd2bin(_bin2bcd(v)), v);
}

} // namespace hweight_cases
