// CRC-16, polynomial x^16 + x^15 + x^2 + 1, LSB first (lib/crc16.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

extern const u16 crc16_table[256];

u16 crc16(u16 crc, const u8 *buffer, size_t len);

inline u16 crc16_byte(u16 crc, u8 data)
{
	return (crc >> 8) ^ crc16_table[(crc ^ data) & 0xff];
}

} // namespace zorka
