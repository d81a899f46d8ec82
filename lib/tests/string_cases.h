// String-routine cases run both as host tests and as the in-kernel suite
// "string": the conventions where these routines differ from the C library.
#pragma once

#include <zorka/errno.h>
#include <zorka/ktest_case.h>
#include <zorka/string.h>

namespace zorka {

KCASE(string, strscpy_truncates_and_reports)
{
	char buf[8];

	memset(buf, 'z', sizeof(buf));
	KEXPECT_EQ(strscpy(buf, "abcdef", 4), -E2BIG);
	KEXPECT_STREQ(buf, "abc");
	KEXPECT_EQ(buf[4], 'z');

	KEXPECT_EQ(strscpy(buf, "ab", 4), 2);
	KEXPECT_STREQ(buf, "ab");

	memset(buf, 'z', sizeof(buf));
	KEXPECT_EQ(strscpy(buf, "ab", 0), -E2BIG);
	KEXPECT_EQ(buf[0], 'z');

	// Exactly filling the buffer is still a success; one more is not.
	KEXPECT_EQ(strscpy(buf, "1234567", 8), 7);
	KEXPECT_STREQ(buf, "1234567");
	KEXPECT_EQ(strscpy(buf, "12345678", 8), -E2BIG);
	KEXPECT_STREQ(buf, "1234567");
	KEXPECT_EQ(strscpy(buf, "", 1), 0);
	KEXPECT_EQ(buf[0], '\0');
}

KCASE(string, strscpy_pad_fills_the_rest)
{
	char buf[8];

	memset(buf, 'z', sizeof(buf));
	KEXPECT_EQ(strscpy_pad(buf, "ab", 8), 2);
	KEXPECT_STREQ(buf, "ab");
	for (int i = 2; i < 8; i++)
		KEXPECT_EQ(buf[i], '\0');

	memset(buf, 'z', sizeof(buf));
	KEXPECT_EQ(strscpy_pad(buf, "abcdefghij", 6), -E2BIG);
	KEXPECT_STREQ(buf, "abcde");
	KEXPECT_EQ(buf[6], 'z');
}

KCASE(string, strlcpy_returns_source_length)
{
	char buf[8];

	KEXPECT_EQ(strlcpy(buf, "abcdef", 4), 6UL);
	KEXPECT_STREQ(buf, "abc");
	buf[0] = 'z';
	KEXPECT_EQ(strlcpy(buf, "abcdef", 0), 6UL);
	KEXPECT_EQ(buf[0], 'z');
	KEXPECT_EQ(strlcpy(buf, "ab", 8), 2UL);
	KEXPECT_STREQ(buf, "ab");
}

KCASE(string, strlcat_returns_attempted_length)
{
	char buf[8] = "ab";

	KEXPECT_EQ(strlcat(buf, "cdefgh", 6), 8UL);
	KEXPECT_STREQ(buf, "abcde");
	KEXPECT_EQ(strlcat(buf, "", 8), 5UL);
	KEXPECT_EQ(strlcat(buf, "xy", 8), 7UL);
	KEXPECT_STREQ(buf, "abcdexy");
}

KCASE(string, strcmp_returns_sign_only)
{
	KEXPECT_EQ(strcmp("a", "b"), -1);
	KEXPECT_EQ(strcmp("b", "a"), 1);
	KEXPECT_EQ(strcmp("a", "z"), -1);
	KEXPECT_EQ(strcmp("abc", "abc"), 0);
	KEXPECT_EQ(strcmp("ab", "abc"), -1);
	// Bytes compare unsigned: 0xE0 is above 'a'.
	KEXPECT_EQ(strcmp("\xe0", "a"), 1);
	KEXPECT_EQ(strncmp("abcx", "abcy", 3), 0);
	KEXPECT_EQ(strncmp("abcx", "abcy", 4), -1);
	KEXPECT_EQ(strncmp("\xff", "\x01", 1), 1);
	KEXPECT_EQ(strncmp("a", "b", 0), 0);
}

KCASE(string, strcasecmp_latin1_and_differences)
{
	KEXPECT_EQ(strcasecmp("\xc0", "\xe0"), 0);
	KEXPECT_EQ(strcasecmp("\xde", "\xfe"), 0);
	// 0xD7 and 0xF7 are punctuation, not a case pair.
	KEXPECT_EQ(strcasecmp("\xd7", "\xf7"), 0xd7 - 0xf7);
	KEXPECT_EQ(strcasecmp("HeLLo", "hello"), 0);
	KEXPECT_EQ(strcasecmp("A", "c"), 'a' - 'c');
	KEXPECT_EQ(strcasecmp("abc", "ab"), 'c');

	KEXPECT_EQ(strncasecmp("ABCx", "abcy", 3), 0);
	KEXPECT_EQ(strncasecmp("Ax", "ay", 2), 'x' - 'y');
	// Stopping at a NUL gives the raw difference, not the lower-cased one.
	KEXPECT_EQ(strncasecmp("A", "", 5), 'A');
	KEXPECT_EQ(strncasecmp("", "B", 5), -'B');
	KEXPECT_EQ(strncasecmp("x", "y", 0), 0);
	KEXPECT_EQ(strncasecmp("\xc0", "\xe0", 1), 0);
}

KCASE(string, character_search_bounds)
{
	const char *s = "abcabc";

	KEXPECT_PTR_EQ(strchrnul(s, 'c'), s + 2);
	KEXPECT_PTR_EQ(strchrnul(s, 'z'), s + 6);
	KEXPECT_PTR_EQ(strnchr(s, 3, 'c'), s + 2);
	KEXPECT_PTR_EQ(strnchr(s, 2, 'c'), nullptr);
	KEXPECT_PTR_EQ(strnchr(s, 100, 'z'), nullptr);
	KEXPECT_PTR_EQ(strnchr(s, 0, 'a'), nullptr);
	KEXPECT_PTR_EQ(strnchrnul(s, 2, 'c'), s + 2);
	KEXPECT_PTR_EQ(strnchrnul(s, 100, 'z'), s + 6);
	KEXPECT_PTR_EQ(strnchrnul(s, 3, 'b'), s + 1);
	KEXPECT_PTR_EQ(strnchrnul(s, 0, 'a'), s);
}

KCASE(string, spaces_and_trimming)
{
	char buf[16];

	strcpy(buf, "  x  ");
	char *p = strim(buf);
	KEXPECT_PTR_EQ(p, buf + 2);
	KEXPECT_STREQ(p, "x");
	KEXPECT_EQ(buf[3], '\0');

	strcpy(buf, " \t\n ");
	KEXPECT_STREQ(strim(buf), "");
	buf[0] = '\0';
	KEXPECT_PTR_EQ(strim(buf), buf);
	KEXPECT_STREQ(skip_spaces("\t\v\f\r\n y "), "y ");
	// 0xA0 (no-break space) is white space in this character set.
	KEXPECT_STREQ(skip_spaces("\xa0z"), "z");
}

KCASE(string, strsep_tokens)
{
	char buf[16];
	char *s = buf;

	strcpy(buf, "a,b");
	KEXPECT_STREQ(strsep(&s, ","), "a");
	KEXPECT_STREQ(strsep(&s, ","), "b");
	KEXPECT_PTR_EQ(s, nullptr);
	KEXPECT_PTR_EQ(strsep(&s, ","), nullptr);

	strcpy(buf, ",;x");
	s = buf;
	KEXPECT_STREQ(strsep(&s, ";,"), "");
	KEXPECT_STREQ(strsep(&s, ";,"), "");
	KEXPECT_STREQ(strsep(&s, ";,"), "x");
	KEXPECT_PTR_EQ(s, nullptr);
}

KCASE(string, strnstr_within_length)
{
	const char *s = "hello world";

	KEXPECT_PTR_EQ(strnstr(s, "world", 11), s + 6);
	KEXPECT_PTR_EQ(strnstr(s, "world", 10), nullptr);
	KEXPECT_PTR_EQ(strnstr(s, "", 0), s);
	KEXPECT_PTR_EQ(strnstr(s, "h", 0), nullptr);
	KEXPECT_PTR_EQ(strnstr(s, "lo", 5), s + 3);
	KEXPECT_PTR_EQ(strstr(s, ""), s);
	KEXPECT_PTR_EQ(strstr(s, "o w"), s + 4);
	KEXPECT_PTR_EQ(strstr(s, "worlds"), nullptr);
}

KCASE(string, strreplace_returns_end)
{
	char buf[16];

	strcpy(buf, "a/b/c");
	KEXPECT_PTR_EQ(strreplace(buf, '/', '!'), buf + 5);
	KEXPECT_STREQ(buf, "a!b!c");
}

KCASE(string, sysfs_streq_newline)
{
	KEXPECT_TRUE(sysfs_streq("abc", "abc\n"));
	KEXPECT_TRUE(sysfs_streq("abc\n", "abc"));
	KEXPECT_TRUE(sysfs_streq("abc", "abc"));
	KEXPECT_TRUE(sysfs_streq("\n", ""));
	KEXPECT_FALSE(sysfs_streq("abc", "ab"));
	KEXPECT_FALSE(sysfs_streq("abc", "abc\n\n"));
	KEXPECT_FALSE(sysfs_streq("abc", "abc\nx"));
	KEXPECT_TRUE(sysfs_streq("abc\n", "abc\n"));
}

KCASE(string, match_string_stops_at_null)
{
	const char *const list[] = { "off", "on", nullptr, "auto" };

	KEXPECT_EQ(match_string(list, 4, "on"), 1);
	KEXPECT_EQ(match_string(list, 4, "auto"), -EINVAL);
	KEXPECT_EQ(match_string(list, 1, "on"), -EINVAL);
	KEXPECT_EQ(match_string(list, 4, "on\n"), -EINVAL);
	KEXPECT_EQ(__sysfs_match_string(list, 4, "on\n"), 1);
	KEXPECT_EQ(__sysfs_match_string(list, 4, "auto"), -EINVAL);
}

KCASE(string, memset_widths)
{
	u16 b16[6] = {};
	u32 b32[4] = {};
	u64 b64[4] = {};

	KEXPECT_PTR_EQ(memset16(b16 + 1, 0xbeef, 3), b16 + 1);
	KEXPECT_EQ(b16[0], 0);
	KEXPECT_EQ(b16[3], 0xbeef);
	KEXPECT_EQ(b16[4], 0);

	KEXPECT_PTR_EQ(memset32(b32 + 1, 0xdeadbeef, 2), b32 + 1);
	KEXPECT_EQ(b32[0], 0U);
	KEXPECT_EQ(b32[2], 0xdeadbeefU);
	KEXPECT_EQ(b32[3], 0U);

	KEXPECT_PTR_EQ(memset64(b64 + 1, 0x0123456789abcdefULL, 2), b64 + 1);
	KEXPECT_EQ(b64[0], 0ULL);
	KEXPECT_EQ(b64[2], 0x0123456789abcdefULL);
	KEXPECT_EQ(b64[3], 0ULL);
}

KCASE(string, memscan_and_memchr_inv)
{
	u8 buf[100];

	memset(buf, 0, sizeof(buf));
	KEXPECT_PTR_EQ(memchr_inv(buf, 0, sizeof(buf)), nullptr);
	buf[77] = 1;
	KEXPECT_PTR_EQ(memchr_inv(buf, 0, sizeof(buf)), buf + 77);
	KEXPECT_PTR_EQ(memchr_inv(buf, 0, 77), nullptr);
	// Only the low byte of c counts.
	KEXPECT_PTR_EQ(memchr_inv(buf, 0x100, 77), nullptr);

	KEXPECT_PTR_EQ(memscan(buf, 1, sizeof(buf)), buf + 77);
	KEXPECT_PTR_EQ(memscan(buf, 2, sizeof(buf)), buf + 100);
	KEXPECT_PTR_EQ(memscan(buf, 0x101, sizeof(buf)), buf + 77);
	KEXPECT_EQ(bcmp(buf, buf, sizeof(buf)), 0);
	KEXPECT_NE(bcmp(buf, buf + 1, 80), 0);
}

KCASE(string, strncpy_pads_and_strncat_terminates)
{
	char buf[8];

	memset(buf, 'z', sizeof(buf));
	KEXPECT_PTR_EQ(strncpy(buf, "ab", 5), buf);
	KEXPECT_STREQ(buf, "ab");
	for (int i = 2; i < 5; i++)
		KEXPECT_EQ(buf[i], '\0');
	KEXPECT_EQ(buf[5], 'z');

	memset(buf, 'z', sizeof(buf));
	strncpy(buf, "abcdef", 3);
	KEXPECT_EQ(buf[2], 'c');
	KEXPECT_EQ(buf[3], 'z');

	strcpy(buf, "ab");
	KEXPECT_PTR_EQ(strncat(buf, "cdef", 2), buf);
	KEXPECT_STREQ(buf, "abcd");
	strncat(buf, "x", 5);
	KEXPECT_STREQ(buf, "abcdx");

	KEXPECT_PTR_EQ(stpcpy(buf, "xyz"), buf + 3);
	KEXPECT_STREQ(strcat(buf, "w"), "xyzw");
}

} // namespace zorka
