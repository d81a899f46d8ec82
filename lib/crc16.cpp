// CRC-16 (reflected 0xA001).
#include <zorka/crc16.h>

#include "crc_table.h"

namespace zorka {

namespace {
constexpr auto table = crc_detail::reflected<u16>(0xa001);
static_assert(table[1] == 0xc0c1);
} // namespace

constinit const u16 crc16_table[256] = {CRC_TABLE_INIT(table)};

u16 crc16(u16 crc, const u8 *buffer, size_t len)
{
	while (len--)
		crc = crc16_byte(crc, *buffer++);
	return crc;
}

} // namespace zorka
