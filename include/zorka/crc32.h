// CRC-32 (IEEE 802.3) in both bit orders and CRC-32C (Castagnoli)
// (lib/crc32.cpp). Initial values and final inversions are the caller's.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

constexpr u32 CRC32_POLY_LE = 0xedb88320;
constexpr u32 CRC32_POLY_BE = 0x04c11db7;
constexpr u32 CRC32C_POLY_LE = 0x82f63b78;

// The table-driven versions; the CRC32-instruction versions fall back to them.
u32 crc32_le_base(u32 crc, const u8 *p, size_t len);
u32 __crc32c_le_base(u32 crc, const u8 *p, size_t len);

asmlinkage u32 crc32_le(u32 crc, const u8 *p, size_t len);
asmlinkage u32 __crc32c_le(u32 crc, const u8 *p, size_t len);
asmlinkage u32 crc32_be(u32 crc, const u8 *p, size_t len);

// The register after feeding len zero bytes, in O(log len): with it the
// CRC of A followed by B is crc32_le_shift(crc(A), len(B)) ^ crc(B) from 0.
u32 crc32_le_shift(u32 crc, size_t len);
u32 __crc32c_le_shift(u32 crc, size_t len);

inline u32 crc32_le_combine(u32 crc1, u32 crc2, size_t len2)
{
	return crc32_le_shift(crc1, len2) ^ crc2;
}

inline u32 __crc32c_le_combine(u32 crc1, u32 crc2, size_t len2)
{
	return __crc32c_le_shift(crc1, len2) ^ crc2;
}

} // namespace zorka
