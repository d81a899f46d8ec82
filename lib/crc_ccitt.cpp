// CRC-CCITT in both bit orders.
#include <zorka/crc_ccitt.h>

#include "crc_table.h"

namespace zorka {

namespace {
constexpr auto lsb = crc_detail::reflected<u16>(0x8408);
constexpr auto msb = crc_detail::normal<u16>(0x1021);
static_assert(lsb[1] == 0x1189 && msb[1] == 0x1021);
} // namespace

constinit const u16 crc_ccitt_table[256] = {CRC_TABLE_INIT(lsb)};
constinit const u16 crc_ccitt_false_table[256] = {CRC_TABLE_INIT(msb)};

u16 crc_ccitt(u16 crc, const u8 *buffer, size_t len)
{
	while (len--)
		crc = crc_ccitt_byte(crc, *buffer++);
	return crc;
}

u16 crc_ccitt_false(u16 crc, const u8 *buffer, size_t len)
{
	while (len--)
		crc = (u16)((crc << 8) ^ crc_ccitt_false_table[((crc >> 8) ^ *buffer++) & 0xff]);
	return crc;
}

} // namespace zorka
