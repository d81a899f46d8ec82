// Hex conversion and hex dumps (lib/hexdump.cpp).
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

extern const char hex_asc[];
extern const char hex_asc_upper[];

inline char hex_asc_lo(u8 x) { return hex_asc[x & 0x0f]; }
inline char hex_asc_hi(u8 x) { return hex_asc[(x & 0xf0) >> 4]; }

inline char *hex_byte_pack(char *buf, u8 byte)
{
	*buf++ = hex_asc_hi(byte);
	*buf++ = hex_asc_lo(byte);
	return buf;
}

// 0-15, or -1 when ch is not a hex digit.
int hex_to_bin(unsigned char ch);
// 0, or -EINVAL at the first bad digit (the bytes before it are stored).
[[nodiscard]] int hex2bin(u8 *dst, const char *src, size_t count);
// Two lower-case digits per byte, no NUL; returns the end.
char *bin2hex(char *dst, const void *src, size_t count);

enum {
	DUMP_PREFIX_NONE = 0,
	DUMP_PREFIX_ADDRESS = 1,
	DUMP_PREFIX_OFFSET = 2,
};

// Formats one row; returns the length the full line needs, even when
// linebuf was too small.
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii);
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii);

} // namespace zorka
