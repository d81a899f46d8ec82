// CRC-8 over caller-built tables for any 8-bit polynomial (lib/crc8.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

constexpr unsigned int CRC8_TABLE_SIZE = 256;
constexpr u8 CRC8_INIT_VALUE = 0xff;
constexpr u8 CRC8_GOOD_VALUE = 0x00;

void crc8_populate_msb(u8 table[CRC8_TABLE_SIZE], u8 polynomial);
void crc8_populate_lsb(u8 table[CRC8_TABLE_SIZE], u8 polynomial);
u8 crc8(const u8 table[CRC8_TABLE_SIZE], const u8 *pdata, size_t nbytes, u8 crc);

} // namespace zorka
