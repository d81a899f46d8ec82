// CRC-8 with caller-owned tables.
#include <zorka/crc8.h>

namespace zorka {

void crc8_populate_msb(u8 table[CRC8_TABLE_SIZE], u8 polynomial)
{
	const u8 msbit = 0x80;
	u8 t = msbit;

	table[0] = 0;
	for (unsigned int i = 1; i < CRC8_TABLE_SIZE; i <<= 1) {
		t = (u8)((t << 1) ^ (t & msbit ? polynomial : 0));
		for (unsigned int j = 0; j < i; j++)
			table[i + j] = table[j] ^ t;
	}
}

void crc8_populate_lsb(u8 table[CRC8_TABLE_SIZE], u8 polynomial)
{
	u8 t = 1;

	table[0] = 0;
	for (unsigned int i = CRC8_TABLE_SIZE >> 1; i; i >>= 1) {
		t = (u8)((t >> 1) ^ (t & 1 ? polynomial : 0));
		for (unsigned int j = 0; j < CRC8_TABLE_SIZE; j += 2 * i)
			table[i + j] = table[j] ^ t;
	}
}

u8 crc8(const u8 table[CRC8_TABLE_SIZE], const u8 *pdata, size_t nbytes, u8 crc)
{
	while (nbytes--)
		crc = table[(crc ^ *pdata++) & 0xff];
	return crc;
}

} // namespace zorka
