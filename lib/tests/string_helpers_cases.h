// String helper and hex-dump cases, for the host test and the in-kernel suite.
#include <zorka/errno.h>
#include <zorka/hexdump.h>
#include <zorka/slab.h>
#include <zorka/string.h>
#include <zorka/string_helpers.h>

namespace string_helpers_cases {

struct size_case {
	zorka::u64 size, blk;
	zorka::string_size_units units;
	const char *text;
};

inline const size_case size_cases[] = {
	{8192, 512, zorka::STRING_UNITS_10, "4.19 MB"},
	{8192, 512, zorka::STRING_UNITS_2, "4.00 MiB"},
	{999999, 1, zorka::STRING_UNITS_10, "1000 kB"}, // rounds up without a unit change
	{123, 0, zorka::STRING_UNITS_10, "0 B"},
	{0, 512, zorka::STRING_UNITS_2, "0 B"},
	{1, 1, zorka::STRING_UNITS_10, "1.00 B"},
	{999, 1, zorka::STRING_UNITS_10, "999 B"},
	{1000, 1, zorka::STRING_UNITS_10, "1.00 kB"},
	{1023, 1, zorka::STRING_UNITS_2, "1023 B"},
	{1536, 1, zorka::STRING_UNITS_2, "1.50 KiB"},
	{12345, 1, zorka::STRING_UNITS_10, "12.3 kB"},
	{~0ULL, ~0ULL, zorka::STRING_UNITS_10, "340 UNK"}, // twelve steps, beyond yotta
	{1ULL << 40, 1ULL << 40, zorka::STRING_UNITS_2, "1.00 YiB"},
};

struct escape_case {
	const char *src;
	size_t len;
	unsigned int flags;
	const char *only;
	const char *out;
};

inline const escape_case escape_cases[] = {
	{"\t", 1, zorka::STR_ESC_SPACE, nullptr, "\\t"},
	{"\xff", 1, zorka::STR_ESC_OCTAL, nullptr, "\\377"},
	{"\xff", 1, zorka::STR_ESC_HEX, nullptr, "\\xff"},
	{"a\n\"\\\a\x1b", 6, zorka::STR_ESC_SPACE | zorka::STR_ESC_SPECIAL, nullptr, "a\\n\\\"\\\\\\a\\e"},
	{"a\0b", 3, zorka::STR_ESC_NULL, nullptr, "a\\0b"},
	{"a\0b", 3, zorka::STR_ESC_ANY, nullptr, "\\141\\0\\142"},
	// Latin-1 letters are printable, its C1 controls are not.
	{"a\tb\xe9\x80", 5, zorka::STR_ESC_ANY_NONPRINT, nullptr, "a\\tb\xe9\\200"},
	{"a\tb\xe9", 4, zorka::STR_ESC_OCTAL | zorka::STR_ESC_NON_ASCII, nullptr, "a\tb\\351"},
	{"a\tb\xe9", 4, zorka::STR_ESC_HEX | zorka::STR_ESC_NON_ASCII_PRINT, nullptr, "a\\x09b\\xe9"},
	// A dictionary limits escaping to its characters (and NUL).
	{"ab\ncd\0", 6, zorka::STR_ESC_HEX, "\nc", "ab\\x0a\\x63d\\x00"},
	// Appending: the dictionary's characters are escaped even when the
	// class flags would copy them.
	{"ab c", 4, zorka::STR_ESC_HEX | zorka::STR_ESC_NONPRINT | zorka::STR_ESC_APPEND, "b", "a\\x62 c"},
};

struct unescape_case {
	const char *src;
	unsigned int flags;
	const char *out;
};

inline const unescape_case unescape_cases[] = {
	{"a\\tb\\n", zorka::STR_UNESC_SPACE, "a\tb\n"},
	{"\\101\\1010\\7", zorka::STR_UNESC_OCTAL, "AA0\a"},
	{"\\x41\\x4g\\xg", zorka::STR_UNESC_HEX, "A\x04g\\xg"},
	{"\\\"\\\\\\a\\e", zorka::STR_UNESC_SPECIAL, "\"\\\a\x1b"},
	{"\\t\\101", zorka::STR_UNESC_SPECIAL, "\\t\\101"}, // disabled classes stay
	{"trailing\\", zorka::STR_UNESC_ANY, "trailing\\"},
};

} // namespace string_helpers_cases

KCASE(string_helpers, get_size_examples)
{
	for (const auto &c : string_helpers_cases::size_cases) {
		char buf[32];
		zorka::string_get_size(c.size, c.blk, c.units, buf, sizeof(buf));
		KEXPECT_STREQ(buf, c.text);
	}
}

KCASE(string_helpers, escape_examples)
{
	for (const auto &c : string_helpers_cases::escape_cases) {
		char buf[64];
		int n = zorka::string_escape_mem(c.src, c.len, buf, sizeof(buf) - 1, c.flags, c.only);
		KEXPECT_EQ(n, (int)zorka::strlen(c.out));
		buf[n] = '\0';
		KEXPECT_STREQ(buf, c.out);
	}
	// Size 0 measures and writes nothing.
	char guard = 'x';
	KEXPECT_EQ(zorka::string_escape_mem("\xff\xfe", 2, &guard, 0, zorka::STR_ESC_OCTAL, nullptr), 8);
	KEXPECT_EQ(guard, 'x');
}

KCASE(string_helpers, unescape_examples)
{
	for (const auto &c : string_helpers_cases::unescape_cases) {
		char src[32], dst[32];
		zorka::strscpy(src, c.src, sizeof(src));
		int n = zorka::string_unescape(src, dst, sizeof(dst), c.flags);
		KEXPECT_EQ(n, (int)zorka::strlen(c.out));
		KEXPECT_STREQ(dst, c.out);
	}
	// One byte is kept for the NUL; size 0 writes nothing.
	char src[] = "abcdef", dst[4] = "zzz";
	KEXPECT_EQ(zorka::string_unescape(src, dst, 0, zorka::STR_UNESC_ANY), 0);
	KEXPECT_EQ(dst[0], 'z');
	KEXPECT_EQ(zorka::string_unescape(src, dst, 4, zorka::STR_UNESC_ANY), 3);
	KEXPECT_STREQ(dst, "abc");
	char in_place[] = "x\\x41\\ty";
	KEXPECT_EQ(zorka::string_unescape_inplace(in_place, zorka::STR_UNESC_ANY), 4);
	KEXPECT_STREQ(in_place, "xA\ty");
}

KCASE(string_helpers, quotable_copy_escapes_only_controls_quotes_and_backslash)
{
	char *q = zorka::kstrdup_quotable("a\nb \"c\"\\ \x01\xe9", zorka::GFP_KERNEL);
	KEXPECT_STREQ(q, "a\\x0ab \\x22c\\x22\\x5c \x01\xe9");
	zorka::kfree(q);
	KEXPECT_PTR_EQ(zorka::kstrdup_quotable(nullptr, zorka::GFP_KERNEL), nullptr);
}

KCASE(string_helpers, hex_conversion)
{
	KEXPECT_EQ(zorka::hex_to_bin('a'), 10);
	KEXPECT_EQ(zorka::hex_to_bin('A'), 10);
	KEXPECT_EQ(zorka::hex_to_bin('0'), 0);
	KEXPECT_EQ(zorka::hex_to_bin('F'), 15);
	for (int c = 0; c < 256; c++) {
		int want = c >= '0' && c <= '9' ? c - '0'
			 : c >= 'a' && c <= 'f' ? c - 'a' + 10
			 : c >= 'A' && c <= 'F' ? c - 'A' + 10
						: -1;
		KEXPECT_EQ(zorka::hex_to_bin((unsigned char)c), want);
	}

	zorka::u8 out[3] = {0, 0, 0};
	KEXPECT_EQ(zorka::hex2bin(out, "1g", 1), -EINVAL);
	KEXPECT_EQ(zorka::hex2bin(out, "a0ff1g", 3), -EINVAL);
	KEXPECT_EQ(out[0], 0xa0); // bytes before the bad digit are stored
	KEXPECT_EQ(out[1], 0xff);
	KEXPECT_EQ(zorka::hex2bin(out, "0A1b", 2), 0);
	KEXPECT_EQ(out[1], 0x1b);

	char text[8] = "zzzzzzz";
	const zorka::u8 in[3] = {0x01, 0xab, 0xf0};
	KEXPECT_PTR_EQ(zorka::bin2hex(text, in, 3), text + 6);
	KEXPECT_EQ(text[6], 'z'); // no terminator
	text[6] = '\0';
	KEXPECT_STREQ(text, "01abf0");
}

KCASE(string_helpers, hex_dump_line)
{
	const zorka::u8 b[4] = {0x00, 0x01, 0x02, 0x03};
	char line[80];
	// Groups are native-order integers (little-endian here).
	KEXPECT_EQ(zorka::hex_dump_to_buffer(b, 4, 16, 2, line, sizeof(line), false), 9);
	KEXPECT_STREQ(line, "0100 0302");
	KEXPECT_EQ(zorka::hex_dump_to_buffer(b, 4, 16, 4, line, sizeof(line), false), 8);
	KEXPECT_STREQ(line, "03020100");
	KEXPECT_EQ(zorka::hex_dump_to_buffer("AB\n", 3, 16, 1, line, sizeof(line), true), 52);
	KEXPECT_STREQ(line, "41 42 0a                                         AB.");
	// A group size that does not divide the length falls back to bytes.
	KEXPECT_EQ(zorka::hex_dump_to_buffer(b, 3, 16, 2, line, sizeof(line), false), 8);
	KEXPECT_STREQ(line, "00 01 02");
	// Too small a buffer: truncated, terminated, and the full length returned.
	char small[5];
	KEXPECT_EQ(zorka::hex_dump_to_buffer(b, 4, 16, 1, small, sizeof(small), false), 11);
	KEXPECT_STREQ(small, "00 0");
}

KCASE(string_helpers, memcpy_and_pad)
{
	char d[6];
	zorka::memcpy_and_pad(d, sizeof(d), "abc", 3, '#');
	KEXPECT_EQ(zorka::memcmp(d, "abc###", 6), 0);
	zorka::memcpy_and_pad(d, 2, "xyz", 3, '#');
	KEXPECT_EQ(zorka::memcmp(d, "xyc###", 6), 0);
}
