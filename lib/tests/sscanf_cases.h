// Formatted input and binary argument buffers: the table's cases and this
// parser's own conventions, run both as host tests and in the kernel.
//
// Include after <zorka/ktest_case.h>, <zorka/sprintf.h>, <zorka/string.h>.

KCASE(sscanf, conversions)
{
	int i = -1, j = -1;
	char s[16], c[4] = "zzz";

	KEXPECT_EQ(::zorka::sscanf("12 abc", "%d %s", &i, s), 2);
	KEXPECT_EQ(i, 12);
	KEXPECT_STREQ(s, "abc");
	KEXPECT_EQ(::zorka::sscanf("x12", "%d", &i), 0);
	KEXPECT_EQ(::zorka::sscanf("0x1f", "%i", &i), 1);
	KEXPECT_EQ(i, 31);
	KEXPECT_EQ(::zorka::sscanf("0x1f", "%x", &i), 1);
	KEXPECT_EQ(i, 31);
	KEXPECT_EQ(::zorka::sscanf("0x1f z", "%d%s", &i, s), 2);
	KEXPECT_EQ(i, 0);
	KEXPECT_STREQ(s, "x1f");
	KEXPECT_EQ(::zorka::sscanf("abc", "%2c", c), 1);
	KEXPECT_STREQ(c, "abz"); // no terminator
	KEXPECT_EQ(::zorka::sscanf("abbcx", "%5[abc]", s), 1);
	KEXPECT_STREQ(s, "abbc");
	KEXPECT_EQ(::zorka::sscanf("abc", "%[abc]", s), 0);
	KEXPECT_EQ(::zorka::sscanf("xyz-q", "%9[^-]", s), 1);
	KEXPECT_STREQ(s, "xyz");
	KEXPECT_EQ(::zorka::sscanf("12 34", "%d%n", &i, &j), 1);
	KEXPECT_EQ(j, 2);
	KEXPECT_EQ(::zorka::sscanf("1 2", "%*d %d", &i), 1);
	KEXPECT_EQ(i, 2);
	KEXPECT_EQ(::zorka::sscanf("10%", "%d%%", &i), 1);
}

// Where this parser deliberately differs from the C library's.
KCASE(sscanf, own_conventions)
{
	int i = 5;
	unsigned int u = 5;
	long long ll = 0;
	char s[8] = "zzzzzzz";

	// A '-' only for signed conversions; no '+' at all.
	KEXPECT_EQ(::zorka::sscanf("-5", "%u", &u), 0);
	KEXPECT_EQ(::zorka::sscanf("-1f", "%x", &u), 0);
	KEXPECT_EQ(::zorka::sscanf("+5", "%d", &i), 0);
	KEXPECT_EQ(::zorka::sscanf("-5", "%1d", &i), 0);
	// Overflow wraps.
	KEXPECT_EQ(::zorka::sscanf("18446744073709551617", "%lld", &ll), 1);
	KEXPECT_EQ(ll, 1);
	// A scan set needs a width; a width of 0 ends the scan.
	const char *no_width = "%[a-c]";
	KEXPECT_EQ(::zorka::sscanf("abc", no_width, s), 0);
	const char *zero_width = "%0d"; // out of the compiler's format check
	KEXPECT_EQ(::zorka::sscanf("5", zero_width, &i), 0);
	// %c with a width stops at the end of the input.
	KEXPECT_EQ(::zorka::sscanf("ab", "%5c", s), 1);
	KEXPECT_STREQ(s, "abzzzzz");
	// A skipped field runs to white space in both strings.
	KEXPECT_EQ(::zorka::sscanf("1,2", "%*d,%d", &i), 0);
	// "0x" without a hex digit is a 0 followed by an 'x'.
	int n = 0;
	KEXPECT_EQ(::zorka::sscanf("0xg", "%i%n", &i, &n), 1);
	KEXPECT_EQ(i, 0);
	KEXPECT_EQ(n, 1);
	// An empty input converts nothing (the C library says EOF).
	KEXPECT_EQ(::zorka::sscanf("", "%d", &i), 0);
	(void)u;
}

KCASE(bprintf, packing_sizes)
{
	unsigned int bin[16];

	// 4 bytes for the number, 3 for "hi" and its NUL: 2 words.
	KEXPECT_EQ(::zorka::bprintf(bin, 16, "%d %s", 7, "hi"), 2);
	// A byte, then a 4-aligned int, then 8 bytes: 16 bytes.
	KEXPECT_EQ(::zorka::bprintf(bin, 16, "%c%d%ld", 'a', 1, 2L), 4);
	// %pS stores the pointer; %pI4 the text.
	KEXPECT_EQ(::zorka::bprintf(bin, 16, "%pS", (void *)0x1234), 2);
	const unsigned char ip[4] = { 192, 168, 100, 200 };
	KEXPECT_EQ(::zorka::bprintf(bin, 16, "%pI4", ip), 4);
	// Too small: nothing past the end, and the words it needs.
	bin[1] = 0xdeadbeef;
	KEXPECT_EQ(::zorka::bprintf(bin, 1, "%pI4", ip), 4);
	KEXPECT_EQ(bin[1], 0xdeadbeefU);
	KEXPECT_EQ(::zorka::bprintf(bin, 0, "%d%s", 1, "abc"), 2);
	// "(null)" and "(efault)" with their NULs.
	KEXPECT_EQ(::zorka::bprintf(bin, 16, "%s|%s", (char *)nullptr, (char *)16), 4);
}

KCASE(bprintf, round_trip)
{
	unsigned int bin[32];
	char out[128];
	const unsigned char ip[4] = { 10, 1, 2, 3 };
	const unsigned char mac[6] = { 1, 2, 3, 4, 5, 6 };

	::zorka::bprintf(bin, 32, "%hhd %hu %d %lx %lld [%s] %c %5.2s|%*d|%-*pM|%pI4", -1, 65535,
			 -7, 0xabcdefUL, -9000000000LL, "str", 'q', "xyz", 4, 3, 18, mac, ip);
	::zorka::bstr_printf(out, sizeof(out),
			     "%hhd %hu %d %lx %lld [%s] %c %5.2s|%*d|%-*pM|%pI4", bin);
	KEXPECT_STREQ(out, "-1 65535 -7 abcdef -9000000000 [str] q    xy|   3|01:02:03:04:05:06 |10.1.2.3");
	::zorka::bprintf(bin, 32, "%s %s", (char *)nullptr, "ok");
	::zorka::bstr_printf(out, sizeof(out), "%s %s", bin);
	KEXPECT_STREQ(out, "(null) ok");
}

KCASE(bprintf, stored_text_is_skipped_when_cut)
{
	unsigned int bin[16];
	char out[6];
	const unsigned char ip[4] = { 192, 168, 100, 200 };

	::zorka::bprintf(bin, 16, "%pI4 %d", ip, 42);
	KEXPECT_EQ(::zorka::bstr_printf(out, sizeof(out), "%pI4 %d", bin), 18);
	KEXPECT_STREQ(out, "192.1");
	char wide[32];
	KEXPECT_EQ(::zorka::bstr_printf(wide, sizeof(wide), "%pI4 %d", bin), 18);
	KEXPECT_STREQ(wide, "192.168.100.200 42");
	// Even with no room at all, the number after the text is right.
	KEXPECT_EQ(::zorka::bstr_printf(nullptr, 0, "%pI4 %d", bin), 18);
	char tiny[20];
	::zorka::bprintf(bin, 16, "%pI4%d", ip, 42);
	::zorka::bstr_printf(tiny, 1, "%pI4%d", bin);
	::zorka::bstr_printf(tiny, sizeof(tiny), "%pI4%d", bin);
	KEXPECT_STREQ(tiny, "192.168.100.20042");
}

KCASE(bprintf, retry_with_the_reported_size_fits)
{
	unsigned int bin[8];
	char out[32];
	const unsigned char ip[4] = { 1, 2, 3, 4 }; // "1.2.3.4": 7 characters and a NUL

	// Packed alone the text needs exactly 2 words; with 2 it must come out
	// whole.
	int words = ::zorka::bprintf(bin, 0, "%pI4", ip);
	KEXPECT_EQ(words, 2);
	::zorka::bprintf(bin, (size_t)words, "%pI4", ip);
	::zorka::bstr_printf(out, sizeof(out), "%pI4", bin);
	KEXPECT_STREQ(out, "1.2.3.4");
}
