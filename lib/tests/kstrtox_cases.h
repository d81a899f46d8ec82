// Integer-parsing cases run both as host tests and as the in-kernel suite
// "kstrtox". Each row is one macro line, so a failure names its input.
#pragma once

#include <zorka/errno.h>
#include <zorka/kstrtox.h>
#include <zorka/ktest_case.h>

namespace zorka {

// A strict parser either returns 0 and stores the value, or returns the error
// and leaves its result alone (checked with a sentinel).
#define KSTRTOX_ROW(fn, T, str, base, want_rc, want_val) do {			\
	T v_ = (T)0x5a;								\
	KEXPECT_EQ(fn(str, base, &v_), (want_rc));				\
	KEXPECT_EQ(v_, (want_rc) ? (T)0x5a : (T)(want_val));			\
} while (0)

KCASE(kstrtox, trailing_text_and_newline)
{
	KSTRTOX_ROW(kstrtoint, int, "42\n", 10, 0, 42);
	KSTRTOX_ROW(kstrtoint, int, "42\n\n", 10, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoint, int, " 42", 10, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoint, int, "42 ", 10, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoint, int, "42abc", 10, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoint, int, "", 10, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoint, int, "\n", 10, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoint, int, "-", 10, -EINVAL, 0);
}

KCASE(kstrtox, signs)
{
	KSTRTOX_ROW(kstrtoll, long long, "+5", 10, 0, 5);
	KSTRTOX_ROW(kstrtoll, long long, "-0", 10, 0, 0);
	KSTRTOX_ROW(kstrtoll, long long, "-+1", 10, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoll, long long, "+-1", 10, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoll, long long, "++1", 10, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoll, long long, "--1", 10, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoull, unsigned long long, "+7", 10, 0, 7);
	KSTRTOX_ROW(kstrtoull, unsigned long long, "-1", 10, -EINVAL, 0);
	KSTRTOX_ROW(kstrtouint, unsigned int, "-0", 10, -EINVAL, 0);
	KSTRTOX_ROW(kstrtou8, u8, "+255", 10, 0, 255);
	KSTRTOX_ROW(kstrtos8, s8, "+1", 10, 0, 1);
}

KCASE(kstrtox, range_by_width)
{
	KSTRTOX_ROW(kstrtoull, unsigned long long, "18446744073709551615", 10, 0, 18446744073709551615ULL);
	KSTRTOX_ROW(kstrtoull, unsigned long long, "18446744073709551616", 10, -ERANGE, 0);
	KSTRTOX_ROW(kstrtoul, unsigned long, "18446744073709551615", 10, 0, 18446744073709551615UL);
	KSTRTOX_ROW(kstrtoll, long long, "-9223372036854775808", 10, 0, -9223372036854775807LL - 1);
	KSTRTOX_ROW(kstrtoll, long long, "-9223372036854775809", 10, -ERANGE, 0);
	KSTRTOX_ROW(kstrtoll, long long, "9223372036854775807", 10, 0, 9223372036854775807LL);
	KSTRTOX_ROW(kstrtoll, long long, "9223372036854775808", 10, -ERANGE, 0);
	KSTRTOX_ROW(kstrtol, long, "-18446744073709551616", 10, -ERANGE, 0);
	KSTRTOX_ROW(kstrtouint, unsigned int, "4294967295", 10, 0, 4294967295U);
	KSTRTOX_ROW(kstrtouint, unsigned int, "4294967296", 10, -ERANGE, 0);
	KSTRTOX_ROW(kstrtoint, int, "-2147483648", 10, 0, -2147483647 - 1);
	KSTRTOX_ROW(kstrtoint, int, "2147483648", 10, -ERANGE, 0);
	KSTRTOX_ROW(kstrtou16, u16, "65535", 10, 0, 65535);
	KSTRTOX_ROW(kstrtou16, u16, "65536", 10, -ERANGE, 0);
	KSTRTOX_ROW(kstrtos16, s16, "-32768", 10, 0, -32768);
	KSTRTOX_ROW(kstrtos16, s16, "-32769", 10, -ERANGE, 0);
	KSTRTOX_ROW(kstrtou8, u8, "256", 10, -ERANGE, 0);
	KSTRTOX_ROW(kstrtos8, s8, "-129", 10, -ERANGE, 0);
	KSTRTOX_ROW(kstrtos8, s8, "127", 10, 0, 127);
	KSTRTOX_ROW(kstrtos8, s8, "128", 10, -ERANGE, 0);
}

KCASE(kstrtox, overflow_wins_over_garbage_but_range_does_not)
{
	// The 64-bit overflow is seen while parsing digits, before the tail.
	KSTRTOX_ROW(kstrtoull, unsigned long long, "99999999999999999999x", 10, -ERANGE, 0);
	KSTRTOX_ROW(kstrtou8, u8, "99999999999999999999x", 10, -ERANGE, 0);
	// A narrower range is checked only once the text parsed cleanly.
	KSTRTOX_ROW(kstrtoll, long long, "9223372036854775808x", 10, -EINVAL, 0);
	KSTRTOX_ROW(kstrtou8, u8, "256x", 10, -EINVAL, 0);
}

KCASE(kstrtox, radix_prefixes)
{
	KSTRTOX_ROW(kstrtoint, int, "0x1f", 0, 0, 31);
	KSTRTOX_ROW(kstrtoint, int, "0X1F", 0, 0, 31);
	KSTRTOX_ROW(kstrtoint, int, "017", 0, 0, 15);
	KSTRTOX_ROW(kstrtoint, int, "0", 0, 0, 0);
	KSTRTOX_ROW(kstrtoint, int, "08", 0, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoint, int, "0x", 0, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoint, int, "0xg", 0, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoint, int, "-0x10", 0, 0, -16);
	KSTRTOX_ROW(kstrtoint, int, "0x1f", 16, 0, 31);
	KSTRTOX_ROW(kstrtoint, int, "1f", 16, 0, 31);
	KSTRTOX_ROW(kstrtoint, int, "0x", 16, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoint, int, "0x1", 8, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoint, int, "777", 8, 0, 511);
	KSTRTOX_ROW(kstrtoint, int, "101", 2, 0, 5);
	KSTRTOX_ROW(kstrtoint, int, "12", 2, -EINVAL, 0);
	// Only 0-9 and a-f are digits, whatever the base.
	KSTRTOX_ROW(kstrtoint, int, "ff", 36, 0, 15 * 36 + 15);
	KSTRTOX_ROW(kstrtoint, int, "g", 36, -EINVAL, 0);
	KSTRTOX_ROW(kstrtoull, unsigned long long, "0xffffffffffffffff", 0, 0, ~0ULL);
	KSTRTOX_ROW(kstrtoull, unsigned long long, "0x10000000000000000", 0, -ERANGE, 0);
	KSTRTOX_ROW(kstrtoull, unsigned long long, "01777777777777777777777", 0, 0, ~0ULL);
	KSTRTOX_ROW(kstrtoull, unsigned long long, "2000000000000000000000", 8, -ERANGE, 0);
}

KCASE(kstrtox, digit_parser_pieces)
{
	const char *s = "0x1f";
	unsigned int base = 0;
	KEXPECT_PTR_EQ(_parse_integer_fixup_radix(s, &base), s + 2);
	KEXPECT_EQ(base, 16U);
	s = "0xg";
	base = 0;
	KEXPECT_PTR_EQ(_parse_integer_fixup_radix(s, &base), s);
	KEXPECT_EQ(base, 8U);
	s = "0X";
	base = 16;
	KEXPECT_PTR_EQ(_parse_integer_fixup_radix(s, &base), s + 2);
	s = "12";
	base = 0;
	KEXPECT_PTR_EQ(_parse_integer_fixup_radix(s, &base), s);
	KEXPECT_EQ(base, 10U);

	unsigned long long v = 1;
	KEXPECT_EQ(_parse_integer_limit("12345", 10, &v, 3), 3U);
	KEXPECT_EQ(v, 123ULL);
	KEXPECT_EQ(_parse_integer("ffffffffffffffffz", 16, &v), 16U);
	KEXPECT_EQ(v, ~0ULL);
	// Past the limit the flag is set, the count stays exact and the value wraps.
	KEXPECT_EQ(_parse_integer("10000000000000000", 16, &v), 17U | PARSE_ULL_OVERFLOW);
	KEXPECT_EQ(v, 0ULL);
	KEXPECT_EQ(_parse_integer("18446744073709551616", 10, &v), 20U | PARSE_ULL_OVERFLOW);
	KEXPECT_EQ(v, 0ULL);
	KEXPECT_EQ(_parse_integer("x", 10, &v), 0U);
	KEXPECT_EQ(v, 0ULL);
}

#define KSTRTOBOOL_ROW(str, want_rc, want_val) do {				\
	bool v_ = !(want_val);							\
	KEXPECT_EQ(kstrtobool(str, &v_), (want_rc));				\
	KEXPECT_EQ(v_, (want_rc) ? !(want_val) : (bool)(want_val));		\
} while (0)

KCASE(kstrtox, kstrtobool_words)
{
	KSTRTOBOOL_ROW("yes", 0, true);
	KSTRTOBOOL_ROW("Y", 0, true);
	KSTRTOBOOL_ROW("1", 0, true);
	KSTRTOBOOL_ROW("on", 0, true);
	KSTRTOBOOL_ROW("ON", 0, true);
	KSTRTOBOOL_ROW("no", 0, false);
	KSTRTOBOOL_ROW("N", 0, false);
	KSTRTOBOOL_ROW("0", 0, false);
	KSTRTOBOOL_ROW("off", 0, false);
	KSTRTOBOOL_ROW("of", 0, false);
	KSTRTOBOOL_ROW("oFx", 0, false);
	KSTRTOBOOL_ROW("10", 0, true);
	KSTRTOBOOL_ROW("o", -EINVAL, false);
	KSTRTOBOOL_ROW("ox", -EINVAL, false);
	KSTRTOBOOL_ROW("x", -EINVAL, false);
	KSTRTOBOOL_ROW("", -EINVAL, false);
	KSTRTOBOOL_ROW(" y", -EINVAL, false);
	KSTRTOBOOL_ROW("true", -EINVAL, false);
	KSTRTOBOOL_ROW(nullptr, -EINVAL, true);
}

// A lenient parse: the value and how many characters it took.
#define SIMPLE_ROW(fn, str, base, want_val, want_end) do {			\
	const char *s_ = (str);							\
	char *end_ = nullptr;							\
	KEXPECT_EQ(fn(s_, &end_, base), (want_val));				\
	KEXPECT_EQ(end_ - s_, (long)(want_end));				\
} while (0)

KCASE(kstrtox, simple_strto_stops_at_first_non_digit)
{
	SIMPLE_ROW(simple_strtoul, "123abc", 10, 123UL, 3);
	SIMPLE_ROW(simple_strtoul, "0x", 16, 0UL, 2);
	SIMPLE_ROW(simple_strtoul, "0x", 0, 0UL, 1);
	SIMPLE_ROW(simple_strtoul, "0x1A", 0, 26UL, 4);
	SIMPLE_ROW(simple_strtoul, "0755", 0, 493UL, 4);
	SIMPLE_ROW(simple_strtoul, "abc", 10, 0UL, 0);
	SIMPLE_ROW(simple_strtoul, " 1", 10, 0UL, 0);
	SIMPLE_ROW(simple_strtoul, "+1", 10, 0UL, 0);
	SIMPLE_ROW(simple_strtoull, "18446744073709551616", 10, 0ULL, 20);
	SIMPLE_ROW(simple_strtoull, "18446744073709551617z", 10, 1ULL, 20);
	SIMPLE_ROW(simple_strtol, "-12", 10, -12L, 3);
	SIMPLE_ROW(simple_strtol, "-0x10", 0, -16L, 5);
	SIMPLE_ROW(simple_strtoll, "-9223372036854775808", 10, -9223372036854775807LL - 1, 20);

	KEXPECT_EQ(simple_strtoul("42", nullptr, 10), 42UL);
}

#define SIMPLE_N_ROW(str, max, base, want_val, want_end) do {			\
	const char *s_ = (str);							\
	char *end_ = nullptr;							\
	KEXPECT_EQ(simple_strntoull(s_, max, &end_, base), (want_val));	\
	KEXPECT_EQ(end_ - s_, (long)(want_end));				\
} while (0)

KCASE(kstrtox, simple_strntoull_field_width)
{
	SIMPLE_N_ROW("12345", 3, 10, 123ULL, 3);
	SIMPLE_N_ROW("12345", 0, 10, 0ULL, 0);
	SIMPLE_N_ROW("0x12", 3, 0, 1ULL, 3);
	// A prefix that fills the whole field leaves no room for a digit.
	SIMPLE_N_ROW("0x12", 2, 0, 0ULL, 2);
	SIMPLE_N_ROW("0x12", 1, 16, 0ULL, 1);
}

} // namespace zorka
