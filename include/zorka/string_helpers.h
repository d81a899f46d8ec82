// Human-readable sizes, escaping and printable copies (lib/string_helpers.cpp).
#pragma once

#include <zorka/gfp.h>
#include <zorka/types.h>

namespace zorka {

enum string_size_units {
	STRING_UNITS_10 = 0, // 1000
	STRING_UNITS_2 = 1,  // 1024
};

void string_get_size(u64 size, u64 blk_size, string_size_units units, char *buf, int len);

constexpr unsigned int STR_ESC_SPACE = 0x01;
constexpr unsigned int STR_ESC_SPECIAL = 0x02;
constexpr unsigned int STR_ESC_NULL = 0x04;
constexpr unsigned int STR_ESC_OCTAL = 0x08;
constexpr unsigned int STR_ESC_ANY = STR_ESC_SPACE | STR_ESC_SPECIAL | STR_ESC_NULL | STR_ESC_OCTAL;
constexpr unsigned int STR_ESC_NONPRINT = 0x10;
constexpr unsigned int STR_ESC_ANY_NONPRINT = STR_ESC_ANY | STR_ESC_NONPRINT;
constexpr unsigned int STR_ESC_HEX = 0x20;
constexpr unsigned int STR_ESC_NON_ASCII = 0x40;
constexpr unsigned int STR_ESC_NON_ASCII_PRINT = 0x80;
constexpr unsigned int STR_ESC_APPEND = 0x100;
static_assert(STR_ESC_ANY == 0x0F && STR_ESC_ANY_NONPRINT == 0x1F);

constexpr unsigned int STR_UNESC_SPACE = 1;
constexpr unsigned int STR_UNESC_OCTAL = 2;
constexpr unsigned int STR_UNESC_HEX = 4;
constexpr unsigned int STR_UNESC_SPECIAL = 8;
constexpr unsigned int STR_UNESC_ANY = STR_UNESC_SPACE | STR_UNESC_OCTAL | STR_UNESC_HEX | STR_UNESC_SPECIAL;

// Returns the length of the whole escaped text; writes only what fits in
// osz bytes, without a terminator.
int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only);
// Returns the characters written before the added NUL.
int string_unescape(char *src, char *dst, size_t size, unsigned int flags);

inline int string_unescape_inplace(char *buf, unsigned int flags)
{
	return string_unescape(buf, buf, SIZE_MAX, flags);
}

inline int string_unescape_any(char *src, char *dst, size_t size)
{
	return string_unescape(src, dst, size, STR_UNESC_ANY);
}

[[nodiscard]] char *kstrdup_quotable(const char *src, gfp_t gfp);
void kfree_strarray(char **array, size_t n);

// Copies min(count, dest_len) bytes and fills the rest of dest with pad.
void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad);

} // namespace zorka
