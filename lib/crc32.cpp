// Table-driven CRC-32 and CRC-32C, slicing by 8: eight bytes per step
// through eight tables, where table k maps a byte to its CRC followed by k
// zero bytes.
#include <zorka/crc32.h>

#include "crc_table.h"

namespace zorka {

namespace {

using crc_detail::table;

constexpr table<table<u32, 256>, 8> slice_le(u32 poly)
{
	table<table<u32, 256>, 8> t{};
	t.v[0] = crc_detail::reflected<u32>(poly);
	for (int k = 1; k < 8; k++)
		for (int i = 0; i < 256; i++)
			t.v[k].v[i] = (t.v[k - 1][i] >> 8) ^ t.v[0][t.v[k - 1][i] & 0xff];
	return t;
}

constexpr table<table<u32, 256>, 8> slice_be(u32 poly)
{
	table<table<u32, 256>, 8> t{};
	t.v[0] = crc_detail::normal<u32>(poly);
	for (int k = 1; k < 8; k++)
		for (int i = 0; i < 256; i++)
			t.v[k].v[i] = (t.v[k - 1][i] << 8) ^ t.v[0][t.v[k - 1][i] >> 24];
	return t;
}

constinit const auto crc32_table_le = slice_le(CRC32_POLY_LE);
constinit const auto crc32c_table_le = slice_le(CRC32C_POLY_LE);
constinit const auto crc32_table_be = slice_be(CRC32_POLY_BE);
static_assert(slice_le(CRC32_POLY_LE)[0][1] == 0x77073096);
static_assert(slice_be(CRC32_POLY_BE)[0][1] == 0x04c11db7);

inline u32 load_le32(const u8 *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

inline u32 load_be32(const u8 *p)
{
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | (u32)p[3];
}

u32 crc32_le_generic(u32 crc, const u8 *p, size_t len, const table<table<u32, 256>, 8> &t)
{
	// Bytes up to an 8-byte boundary, one at a time.
	while (len && ((uintptr_t)p & 7)) {
		crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
		len--;
	}
	for (; len >= 8; len -= 8, p += 8) {
		u32 q = crc ^ load_le32(p);
		u32 r = load_le32(p + 4);
		crc = t[7][q & 0xff] ^ t[6][(q >> 8) & 0xff] ^ t[5][(q >> 16) & 0xff] ^ t[4][q >> 24] ^
		      t[3][r & 0xff] ^ t[2][(r >> 8) & 0xff] ^ t[1][(r >> 16) & 0xff] ^ t[0][r >> 24];
	}
	while (len--)
		crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
	return crc;
}

// Carry-less multiplication of x and y modulo the reflected polynomial.
u32 gf2_multiply(u32 x, u32 y, u32 modulus)
{
	u32 product = x & 1 ? y : 0;

	for (int i = 0; i < 31; i++) {
		product = (product >> 1) ^ (product & 1 ? modulus : 0);
		x >>= 1;
		product ^= x & 1 ? y : 0;
	}
	return product;
}

u32 crc32_generic_shift(u32 crc, size_t len, u32 polynomial)
{
	u32 power = polynomial; // the CRC of x^32

	// Up to three bytes bit by bit, then whole words by squaring.
	for (unsigned int i = 0; i < 8 * (len & 3); i++)
		crc = (crc >> 1) ^ (crc & 1 ? polynomial : 0);
	len >>= 2;
	while (len) {
		if (len & 1)
			crc = gf2_multiply(crc, power, polynomial);
		len >>= 1;
		if (len)
			power = gf2_multiply(power, power, polynomial);
	}
	return crc;
}

} // namespace

u32 crc32_le_base(u32 crc, const u8 *p, size_t len)
{
	return crc32_le_generic(crc, p, len, crc32_table_le);
}

u32 __crc32c_le_base(u32 crc, const u8 *p, size_t len)
{
	return crc32_le_generic(crc, p, len, crc32c_table_le);
}

#ifdef ZORKA_HOST
// The kernel's entry points are the architecture's (arch/arm64/lib), which
// use the CRC32 instructions when present and these tables otherwise.
u32 crc32_le(u32 crc, const u8 *p, size_t len)
{
	return crc32_le_base(crc, p, len);
}

u32 __crc32c_le(u32 crc, const u8 *p, size_t len)
{
	return __crc32c_le_base(crc, p, len);
}
#endif

u32 crc32_be(u32 crc, const u8 *p, size_t len)
{
	const auto &t = crc32_table_be;

	while (len && ((uintptr_t)p & 7)) {
		crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
		len--;
	}
	for (; len >= 8; len -= 8, p += 8) {
		u32 q = crc ^ load_be32(p);
		u32 r = load_be32(p + 4);
		crc = t[7][q >> 24] ^ t[6][(q >> 16) & 0xff] ^ t[5][(q >> 8) & 0xff] ^ t[4][q & 0xff] ^
		      t[3][r >> 24] ^ t[2][(r >> 16) & 0xff] ^ t[1][(r >> 8) & 0xff] ^ t[0][r & 0xff];
	}
	while (len--)
		crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
	return crc;
}

u32 crc32_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32_POLY_LE);
}

u32 __crc32c_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32C_POLY_LE);
}

} // namespace zorka
