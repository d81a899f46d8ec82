// CRC-CCITT, polynomial x^16 + x^12 + x^5 + 1 (lib/crc_ccitt.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

extern const u16 crc_ccitt_table[256];	     // LSB first
extern const u16 crc_ccitt_false_table[256]; // MSB first

u16 crc_ccitt(u16 crc, const u8 *buffer, size_t len);
u16 crc_ccitt_false(u16 crc, const u8 *buffer, size_t len);

inline u16 crc_ccitt_byte(u16 crc, u8 c)
{
	return (crc >> 8) ^ crc_ccitt_table[(crc ^ c) & 0xff];
}

} // namespace zorka
