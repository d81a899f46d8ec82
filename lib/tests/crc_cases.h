// CRC and xxHash check values and properties, for the host test and the
// in-kernel suite.
#include <zorka/crc16.h>
#include <zorka/crc32.h>
#include <zorka/crc8.h>
#include <zorka/crc_ccitt.h>
#include <zorka/errno.h>
#include <zorka/xxhash.h>

namespace crc_cases {

inline const zorka::u8 check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// A deterministic byte pattern for the in-kernel cases.
inline void fill(zorka::u8 *p, size_t n, zorka::u32 x)
{
	for (size_t i = 0; i < n; i++) {
		x = x * 1103515245 + 12345;
		p[i] = (zorka::u8)(x >> 16);
	}
}

} // namespace crc_cases

KCASE(crc, check_values)
{
	using namespace crc_cases;
	using namespace zorka;
	KEXPECT_EQ(crc16(0, check, 9), 0xBB3D);
	KEXPECT_EQ(crc_ccitt(0xffff, check, 9) ^ 0xffff, 0x906E);
	KEXPECT_EQ(crc_ccitt_false(0xffff, check, 9), 0x29B1);
	KEXPECT_EQ(crc32_le(~0U, check, 9) ^ ~0U, 0xCBF43926U);
	KEXPECT_EQ(__crc32c_le(~0U, check, 9) ^ ~0U, 0xE3069283U);
	KEXPECT_EQ(crc32_be(~0U, check, 9) ^ ~0U, 0xFC891918U);
	KEXPECT_EQ(crc_ccitt_table[1], 0x1189);
}

KCASE(crc, crc8_tables_of_both_bit_orders)
{
	using namespace crc_cases;
	zorka::u8 msb[zorka::CRC8_TABLE_SIZE], lsb[zorka::CRC8_TABLE_SIZE];
	zorka::crc8_populate_msb(msb, 0x07); // CRC-8 (SMBus)
	zorka::crc8_populate_lsb(lsb, 0x8c); // CRC-8/MAXIM, reflected 0x31
	KEXPECT_EQ(zorka::crc8(msb, check, 9, 0), 0xF4);
	KEXPECT_EQ(zorka::crc8(lsb, check, 9, 0), 0xA1);
	KEXPECT_EQ(msb[1], 0x07);
	KEXPECT_EQ(lsb[128], 0x8c);
}

// Lengths around the 8-byte steps and offsets that misalign the start.
KCASE(crc, sliced_equals_bytewise_at_any_alignment)
{
	using namespace crc_cases;
	static zorka::u8 buf[80];
	fill(buf, sizeof(buf), 1);
	for (size_t off = 0; off < 8; off++) {
		for (size_t len = 0; len + off <= sizeof(buf); len += 3) {
			zorka::u32 a = ~0U, b = ~0U, c = ~0U, x = ~0U, y = ~0U, z = ~0U;
			for (size_t i = 0; i < len; i++) {
				a = zorka::crc32_le(a, buf + off + i, 1);
				b = zorka::__crc32c_le(b, buf + off + i, 1);
				c = zorka::crc32_be(c, buf + off + i, 1);
			}
			x = zorka::crc32_le(x, buf + off, len);
			y = zorka::__crc32c_le(y, buf + off, len);
			z = zorka::crc32_be(z, buf + off, len);
			KEXPECT_EQ(a, x);
			KEXPECT_EQ(b, y);
			KEXPECT_EQ(c, z);
		}
	}
}

KCASE(crc, shift_combines_concatenated_buffers)
{
	using namespace crc_cases;
	static zorka::u8 buf[300];
	fill(buf, sizeof(buf), 2);
	static const size_t splits[] = {0, 1, 3, 4, 5, 8, 31, 100, 299, 300};
	for (size_t a : splits) {
		zorka::u32 whole = zorka::crc32_le(~0U, buf, sizeof(buf));
		zorka::u32 ca = zorka::crc32_le(~0U, buf, a);
		zorka::u32 cb = zorka::crc32_le(0, buf + a, sizeof(buf) - a);
		KEXPECT_EQ(zorka::crc32_le_shift(ca, sizeof(buf) - a) ^ cb, whole);

		zorka::u32 wholec = zorka::__crc32c_le(~0U, buf, sizeof(buf));
		zorka::u32 cac = zorka::__crc32c_le(~0U, buf, a);
		zorka::u32 cbc = zorka::__crc32c_le(0, buf + a, sizeof(buf) - a);
		KEXPECT_EQ(zorka::__crc32c_le_combine(cac, cbc, sizeof(buf) - a), wholec);
	}
}

KCASE(crc, xxhash_check_values)
{
	using namespace crc_cases;
	KEXPECT_EQ(zorka::xxh32(check, 0, 0), 0x02CC5D05U);
	KEXPECT_EQ(zorka::xxh64(check, 0, 0), 0xEF46DB3751D8E999ULL);
	KEXPECT_EQ(zorka::xxh32(check, 9, 0), 0x937BAD67U);
	KEXPECT_EQ(zorka::xxh64(check, 9, 0), 0x8CB841DB40E6AE83ULL);
}

// Streaming in uneven pieces equals the one-shot hash, for any seed.
KCASE(crc, xxhash_streaming_equals_one_shot)
{
	using namespace crc_cases;
	static zorka::u8 buf[200];
	fill(buf, sizeof(buf), 3);
	static const size_t pieces[] = {1, 3, 15, 16, 17, 31, 32, 33, 7};
	static const size_t lens[] = {0, 5, 16, 31, 32, 63, 200};
	static const zorka::u64 seeds[] = {0, 1, 0x9e3779b97f4a7c15ULL};
	for (size_t len : lens) {
		for (zorka::u64 seed : seeds) {
			zorka::xxh32_state s32, c32;
			zorka::xxh64_state s64, c64;
			zorka::xxh32_reset(&s32, (zorka::u32)seed);
			zorka::xxh64_reset(&s64, seed);
			size_t done = 0;
			for (size_t k = 0; done < len; k++) {
				size_t n = pieces[k % ARRAY_SIZE(pieces)];
				if (n > len - done)
					n = len - done;
				KEXPECT_EQ(zorka::xxh32_update(&s32, buf + done, n), 0);
				KEXPECT_EQ(zorka::xxh64_update(&s64, buf + done, n), 0);
				done += n;
			}
			zorka::xxh32_copy_state(&c32, &s32);
			zorka::xxh64_copy_state(&c64, &s64);
			KEXPECT_EQ(zorka::xxh32_digest(&c32), zorka::xxh32(buf, len, (zorka::u32)seed));
			KEXPECT_EQ(zorka::xxh64_digest(&c64), zorka::xxh64(buf, len, seed));
		}
	}
	zorka::xxh32_state s;
	zorka::xxh32_reset(&s, 0);
	KEXPECT_EQ(zorka::xxh32_update(&s, nullptr, 4), -EINVAL);
}
