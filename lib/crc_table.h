// Compile-time CRC tables for the table-driven CRCs of this directory.
#pragma once

#include <zorka/types.h>

namespace zorka::crc_detail {

template <typename T, unsigned int N> struct table {
	T v[N];
	constexpr const T &operator[](unsigned int i) const { return v[i]; }
};

// LSB first: entry i is the register after shifting byte i out.
template <typename T> constexpr table<T, 256> reflected(T poly)
{
	table<T, 256> t{};
	for (unsigned int i = 0; i < 256; i++) {
		T crc = (T)i;
		for (int b = 0; b < 8; b++)
			crc = (T)((crc >> 1) ^ ((crc & 1) ? poly : 0));
		t.v[i] = crc;
	}
	return t;
}

// MSB first, for a register of `bits` bits.
template <typename T> constexpr table<T, 256> normal(T poly)
{
	constexpr unsigned int bits = sizeof(T) * 8;
	constexpr T top = (T)((T)1 << (bits - 1));
	table<T, 256> t{};
	for (unsigned int i = 0; i < 256; i++) {
		T crc = (T)((T)i << (bits - 8));
		for (int b = 0; b < 8; b++)
			crc = (T)((crc & top) ? (T)(crc << 1) ^ poly : (T)(crc << 1));
		t.v[i] = crc;
	}
	return t;
}

} // namespace zorka::crc_detail

// Spells out a 256-entry table as a brace list, so that exported tables can
// be plain arrays with constant initialisers.
#define CRC_T4(t, i) t[(i)], t[(i) + 1], t[(i) + 2], t[(i) + 3]
#define CRC_T16(t, i) CRC_T4(t, i), CRC_T4(t, (i) + 4), CRC_T4(t, (i) + 8), CRC_T4(t, (i) + 12)
#define CRC_T64(t, i) CRC_T16(t, i), CRC_T16(t, (i) + 16), CRC_T16(t, (i) + 32), CRC_T16(t, (i) + 48)
#define CRC_TABLE_INIT(t) CRC_T64(t, 0), CRC_T64(t, 64), CRC_T64(t, 128), CRC_T64(t, 192)
