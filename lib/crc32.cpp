// CRC-32, most significant bit first (table-free: used on boot paths only).
#include <zorka/crc32.h>

namespace zorka {

u32 crc32_be(u32 crc, const void *p, size_t len)
{
	const u8 *s = (const u8 *)p;
	while (len--) {
		crc ^= (u32)*s++ << 24;
		for (int i = 0; i < 8; i++)
			crc = (crc << 1) ^ ((crc & 0x80000000u) ? 0x04c11db7u : 0);
	}
	return crc;
}

} // namespace zorka
