// Formatting cases that run both as host tests and in the kernel: the
// engine's own conventions where they differ from the C library, and the
// decimal converter's group boundaries under the target's code generation.
//
// Include after <zorka/ktest_case.h> and <zorka/sprintf.h>.

// Formats into a 64-byte buffer and checks the text and the returned length.
#define KEXPECT_FORMAT(expected, ...) do {					\
	char __buf[64];								\
	int __n = ::zorka::snprintf(__buf, sizeof(__buf), __VA_ARGS__);	\
	KEXPECT_STREQ(__buf, expected);						\
	KEXPECT_EQ(__n, (int)sizeof(expected) - 1);				\
} while (0)

KCASE(vsprintf, size_bounds_output_but_not_the_result)
{
	char buf[8] = "xxxxxxx";

	KEXPECT_EQ(::zorka::snprintf(buf, 0, "abc"), 3);
	KEXPECT_EQ(buf[0], 'x');
	KEXPECT_EQ(::zorka::snprintf(nullptr, 0, "%d%s", 12345, "abc"), 8);
	KEXPECT_EQ(::zorka::snprintf(buf, 3, "abc"), 3);
	KEXPECT_STREQ(buf, "ab");
	KEXPECT_EQ(buf[3], 'x');
	// A right-justified piece cut by the end keeps its leading spaces.
	KEXPECT_EQ(::zorka::snprintf(buf, 5, "%8s", "abc"), 8);
	KEXPECT_STREQ(buf, "    ");
	KEXPECT_EQ(::zorka::snprintf(buf, 6, "%6s", "abc"), 6);
	KEXPECT_STREQ(buf, "   ab");
}

KCASE(vsprintf, numbers)
{
	KEXPECT_FORMAT("  -42", "%5d", -42);
	KEXPECT_FORMAT("-42  ", "%-5d", -42);
	KEXPECT_FORMAT("-0042", "%05d", -42);
	KEXPECT_FORMAT("+5", "%+d", 5);
	KEXPECT_FORMAT(" 5", "% d", 5);
	KEXPECT_FORMAT("0", "%#o", 0);
	KEXPECT_FORMAT("010", "%#o", 8);
	KEXPECT_FORMAT("0XFF", "%#X", 255);
	KEXPECT_FORMAT("ff", "%x", 255);
	KEXPECT_FORMAT("007", "%.3d", 7);
	KEXPECT_FORMAT("     007", "%8.3d", 7);
	KEXPECT_FORMAT("-1", "%hhd", (signed char)255);
	KEXPECT_FORMAT("1", "%hu", (unsigned short)65537);
	KEXPECT_FORMAT("-9223372036854775808", "%lld", (long long)(1ULL << 63));
	KEXPECT_FORMAT("18446744073709551615", "%llu", ~0ULL);
	KEXPECT_FORMAT("8000000000000000", "%lx", 1UL << 63);
	KEXPECT_FORMAT("ffffffffffffffff", "%lx", ~0UL);
	KEXPECT_FORMAT("-42   |", "%*d|", -6, -42);
	KEXPECT_FORMAT("-42 |", "%-*d|", 4, -42);
}

// Where this engine deliberately differs from the C library.
KCASE(vsprintf, own_conventions)
{
	KEXPECT_FORMAT("0x0", "%#x", 0);
	KEXPECT_FORMAT("  0x0", "%#5x", 0);
	KEXPECT_FORMAT("0", "%.0d", 0);
	KEXPECT_FORMAT("0", "%.d", 0);
	KEXPECT_FORMAT("abc", "%.s", "abc");
	KEXPECT_FORMAT("00000007", "%08.3d", 7);
	KEXPECT_FORMAT("-0000007", "%08.3d", -7);
	KEXPECT_FORMAT("0x0000ff", "%#08.2x", 255);
	KEXPECT_FORMAT("000010", "%#.5o", 8);
}

KCASE(vsprintf, strings_and_chars)
{
	KEXPECT_FORMAT("(null)", "%s", (char *)nullptr);
	KEXPECT_FORMAT("(efault)", "%s", (char *)16);
	KEXPECT_FORMAT("(efault)", "%s", (char *)-22L);
	KEXPECT_FORMAT("(nu", "%.3s", (char *)nullptr);
	KEXPECT_FORMAT("  (null)", "%8s", (char *)nullptr);
	KEXPECT_FORMAT("ab", "%.2s", "abc");
	KEXPECT_FORMAT("   ab", "%5s", "ab");
	KEXPECT_FORMAT("ab   |", "%-5s|", "ab");
	KEXPECT_FORMAT("  x", "%3c", 'x');
	KEXPECT_FORMAT("x  ", "%-3c", 'x');
	KEXPECT_FORMAT("100%", "%d%%", 100);
}

KCASE(vsprintf, raw_pointers)
{
	KEXPECT_FORMAT("0000000000000000", "%p", (void *)nullptr);
	KEXPECT_FORMAT("0000000000001234", "%px", (void *)0x1234);
	KEXPECT_FORMAT("1234", "%4px", (void *)0x1234);
	KEXPECT_FORMAT("[ffffffffffffffea]", "[%px]", (void *)-22L);
}

KCASE(vsprintf, decimal_groups)
{
	static const struct {
		unsigned long long value;
		const char *text;
	} cases[] = {
		{ 9, "9" },
		{ 10, "10" },
		{ 99, "99" },
		{ 100, "100" },
		{ 9999, "9999" },
		{ 10000, "10000" },
		{ 1000001, "1000001" },
		{ 99999999, "99999999" },
		{ 100000000, "100000000" },
		{ 100000001, "100000001" },
		{ 4294967295ULL, "4294967295" },
		{ 1000000000000007ULL, "1000000000000007" },
		{ 9999999999999999ULL, "9999999999999999" },
		{ 10000000000000000ULL, "10000000000000000" },
		{ 10000000000000001ULL, "10000000000000001" },
		{ 1234567890123456789ULL, "1234567890123456789" },
		{ ~0ULL, "18446744073709551615" },
	};
	char buf[32];

	for (const auto &c : cases) {
		::zorka::snprintf(buf, sizeof(buf), "%llu", c.value);
		KEXPECT_STREQ(buf, c.text);
	}
}

KCASE(vsprintf, counted_variants)
{
	char buf[16];

	KEXPECT_EQ(::zorka::scnprintf(buf, 4, "%s", "0123456789"), 3);
	KEXPECT_STREQ(buf, "012");
	KEXPECT_EQ(::zorka::scnprintf(buf, 0, "%s", "0123456789"), 0);
	KEXPECT_EQ(::zorka::scnprintf(buf, sizeof(buf), "%d", 42), 2);
	KEXPECT_EQ(::zorka::sprintf(buf, "%s-%d", "ab", -1), 5);
	KEXPECT_STREQ(buf, "ab--1");
}

KCASE(vsprintf, num_to_str)
{
	char buf[8] = "xxxxxxx";

	KEXPECT_EQ(::zorka::num_to_str(buf, 5, 42, 4), 4);
	KEXPECT_EQ(buf[0], ' ');
	KEXPECT_EQ(buf[1], ' ');
	KEXPECT_EQ(buf[2], '4');
	KEXPECT_EQ(buf[3], '2');
	KEXPECT_EQ(buf[4], 'x');
	KEXPECT_EQ(::zorka::num_to_str(buf, 5, 42, 6), 0);
	KEXPECT_EQ(::zorka::num_to_str(buf, 5, 123456, 0), 0);
	KEXPECT_EQ(::zorka::num_to_str(buf, 6, 123456, 0), 6);
	KEXPECT_EQ(buf[0], '1');
	KEXPECT_EQ(buf[5], '6');
	KEXPECT_EQ(::zorka::num_to_str(buf, 1, 7, 0), 1);
	KEXPECT_EQ(buf[0], '7');
}
