// Option-pattern matching and command-line parsing cases, for the host test
// and the in-kernel suite.
#include <zorka/cmdline.h>
#include <zorka/errno.h>
#include <zorka/parser.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace parser_cases {

enum { opt_mode, opt_uid, opt_name, opt_pair, opt_pct, opt_flag, opt_four, opt_neg, opt_err };

inline const struct zorka::match_token tokens[] = {
	{opt_mode, "mode=%o"},
	{opt_uid, "uid=%u"},
	{opt_name, "name=%3s"},
	{opt_pair, "pair=%d:%x"},
	{opt_pct, "pct=%d%%"},
	{opt_flag, "flag"},
	{opt_four, "four=%d,%d,%d,%d"},
	{opt_neg, "neg=%d"},
	{opt_err, nullptr},
};

inline int match(const char *text, zorka::substring_t args[], char *buf, size_t size)
{
	zorka::strscpy(buf, text, size);
	return zorka::match_token(buf, tokens, args);
}

inline bool arg_is(const zorka::substring_t &a, const char *s)
{
	size_t n = zorka::strlen(s);
	return (size_t)(a.to - a.from) == n && zorka::memcmp(a.from, s, n) == 0;
}

} // namespace parser_cases

KCASE(parser, match_token_patterns)
{
	using namespace parser_cases;
	zorka::substring_t args[zorka::MAX_OPT_ARGS];
	char buf[64];
	int v;

	KEXPECT_EQ(match("mode=0755", args, buf, sizeof(buf)), opt_mode);
	KEXPECT_TRUE(arg_is(args[0], "0755"));
	KEXPECT_EQ(zorka::match_octal(&args[0], &v), 0);
	KEXPECT_EQ(v, 493);

	KEXPECT_EQ(match("uid=abc", args, buf, sizeof(buf)), opt_err);
	KEXPECT_EQ(match("uid=12", args, buf, sizeof(buf)), opt_uid);
	KEXPECT_EQ(match("uid=12x", args, buf, sizeof(buf)), opt_err); // rest must match too

	KEXPECT_EQ(match("name=abcdef", args, buf, sizeof(buf)), opt_err); // "def" is left over
	KEXPECT_EQ(match("name=ab", args, buf, sizeof(buf)), opt_name);
	KEXPECT_TRUE(arg_is(args[0], "ab"));
	KEXPECT_EQ(match("name=", args, buf, sizeof(buf)), opt_err);

	KEXPECT_EQ(match("pair=-12:ff", args, buf, sizeof(buf)), opt_pair);
	KEXPECT_TRUE(arg_is(args[0], "-12"));
	KEXPECT_TRUE(arg_is(args[1], "ff"));
	KEXPECT_EQ(zorka::match_int(&args[0], &v), 0);
	KEXPECT_EQ(v, -12);
	KEXPECT_EQ(zorka::match_hex(&args[1], &v), 0);
	KEXPECT_EQ(v, 255);

	KEXPECT_EQ(match("pct=50%", args, buf, sizeof(buf)), opt_pct);
	KEXPECT_EQ(match("pct=50", args, buf, sizeof(buf)), opt_err);
	KEXPECT_EQ(match("flag", args, buf, sizeof(buf)), opt_flag);
	KEXPECT_EQ(match("flags", args, buf, sizeof(buf)), opt_err);
	KEXPECT_EQ(match("four=1,2,3,4", args, buf, sizeof(buf)), opt_err); // a fourth argument
	KEXPECT_EQ(match("neg=-", args, buf, sizeof(buf)), opt_err);	   // no digits
	KEXPECT_EQ(match("neg=0x", args, buf, sizeof(buf)), opt_err);	   // "0", then "x" left over
	KEXPECT_EQ(match("neg=0x1f", args, buf, sizeof(buf)), opt_neg);
	KEXPECT_TRUE(arg_is(args[0], "0x1f"));
}

KCASE(parser, length_limited_string_capture)
{
	static const struct zorka::match_token t[] = {{1, "name=%3s"}, {0, nullptr}};
	zorka::substring_t args[zorka::MAX_OPT_ARGS];
	char buf[] = "name=abc";
	KEXPECT_EQ(zorka::match_token(buf, t, args), 1);
	KEXPECT_TRUE(parser_cases::arg_is(args[0], "abc"));
	// Captures "abc", but the pattern must cover the whole string.
	char longer[] = "name=abcdef";
	KEXPECT_EQ(zorka::match_token(longer, t, args), 0);
	KEXPECT_TRUE(parser_cases::arg_is(args[0], "abc"));
}

KCASE(parser, argument_converters)
{
	struct conv_case {
		const char *text;
		int ret;
		long long value;
	};
	static const conv_case ints[] = {
		{"0x10", 0, 16}, {"010", 0, 8}, {"-7", 0, -7}, {"2147483647", 0, 2147483647},
		{"-2147483648", 0, -2147483648LL}, {"2147483648", -ERANGE, 0},
		{"99999999999999999999", -ERANGE, 0}, {"", -EINVAL, 0}, {"-", -EINVAL, 0},
		{"x", -EINVAL, 0}, {"12abc", 0, 12},
	};
	for (const auto &c : ints) {
		char buf[32];
		zorka::strscpy(buf, c.text, sizeof(buf));
		zorka::substring_t s = {buf, buf + zorka::strlen(buf)};
		int v = 12345;
		KEXPECT_EQ(zorka::match_int(&s, &v), c.ret);
		KEXPECT_EQ(v, c.ret ? 12345 : (int)c.value);
	}

	char buf[] = "4294967295 4294967296 +7 0x10 12x";
	zorka::substring_t a = {buf, buf + 10}, b = {buf + 11, buf + 21}, p = {buf + 22, buf + 24},
			   h = {buf + 25, buf + 29}, x = {buf + 30, buf + 33};
	unsigned int u = 1;
	KEXPECT_EQ(zorka::match_uint(&a, &u), 0);
	KEXPECT_EQ(u, 4294967295U);
	KEXPECT_EQ(zorka::match_uint(&b, &u), -ERANGE);
	KEXPECT_EQ(zorka::match_uint(&p, &u), 0);
	KEXPECT_EQ(u, 7U);
	KEXPECT_EQ(zorka::match_uint(&h, &u), -EINVAL); // strict decimal
	KEXPECT_EQ(zorka::match_uint(&x, &u), -EINVAL);
	zorka::u64 w = 0;
	KEXPECT_EQ(zorka::match_u64(&h, &w), 0);
	KEXPECT_EQ(w, 16ULL);
	KEXPECT_EQ(zorka::match_u64(&b, &w), 0);
	KEXPECT_EQ(w, 4294967296ULL);

	char out[4] = "zzz";
	KEXPECT_EQ(zorka::match_strlcpy(out, &a, sizeof(out)), 10U);
	KEXPECT_STREQ(out, "429");
	KEXPECT_EQ(zorka::match_strlcpy(out, &p, 0), 2U);
	KEXPECT_STREQ(out, "429");
	char *d = zorka::match_strdup(&x);
	KEXPECT_STREQ(d, "12x");
	zorka::kfree(d);
}

KCASE(parser, wildcards)
{
	KEXPECT_TRUE(zorka::match_wildcard("a*c", "abbbc"));
	KEXPECT_FALSE(zorka::match_wildcard("a?c", "ac"));
	KEXPECT_TRUE(zorka::match_wildcard("abc*", "abc"));
	KEXPECT_TRUE(zorka::match_wildcard("*", ""));
	KEXPECT_FALSE(zorka::match_wildcard("a*b", "ab c"));
	KEXPECT_TRUE(zorka::match_wildcard("*b*b", "abab"));
	KEXPECT_TRUE(zorka::match_wildcard("a**", "a")); // as it matches "ab"
}

KCASE(parser, get_option_results)
{
	char s1[] = "42", s2[] = "42,x", s3[] = "4-6", s4[] = "x", s5[] = "-3";
	char *p;
	int v = 0;
	p = s1;
	KEXPECT_EQ(zorka::get_option(&p, &v), 1);
	KEXPECT_EQ(v, 42);
	p = s2;
	KEXPECT_EQ(zorka::get_option(&p, &v), 2);
	KEXPECT_PTR_EQ(p, s2 + 3);
	p = s3;
	KEXPECT_EQ(zorka::get_option(&p, &v), 3);
	KEXPECT_PTR_EQ(p, s3 + 1);
	p = s4;
	KEXPECT_EQ(zorka::get_option(&p, nullptr), 0);
	p = s5;
	KEXPECT_EQ(zorka::get_option(&p, &v), 1);
	KEXPECT_EQ(v, -3);
}

KCASE(parser, get_options_lists_and_ranges)
{
	int ints[11];
	const char *end = zorka::get_options("1,3-5,7", 11, ints);
	KEXPECT_EQ(ints[0], 5);
	KEXPECT_EQ(ints[1], 1);
	KEXPECT_EQ(ints[2], 3);
	KEXPECT_EQ(ints[3], 4);
	KEXPECT_EQ(ints[4], 5);
	KEXPECT_EQ(ints[5], 7);
	KEXPECT_EQ(*end, '\0');

	int small[3];
	zorka::get_options("1,3-5,7", 3, small);
	KEXPECT_EQ(small[0], 2); // a range cut short counts only what was stored
	KEXPECT_EQ(small[1], 1);
	KEXPECT_EQ(small[2], 3);

	int one[1] = {99};
	zorka::get_options("1,2", 1, one);
	KEXPECT_EQ(one[0], 0);

	int count[1];
	zorka::get_options("1,3-5,7", 0, count);
	KEXPECT_EQ(count[0], 5);

	int rev[5];
	zorka::get_options("1,5-3,9", 5, rev);
	KEXPECT_EQ(rev[0], 1); // a reversed range ends the list
}

KCASE(parser, memparse_and_option_words)
{
	char *end;
	KEXPECT_EQ(zorka::memparse("64K", &end), 65536ULL);
	KEXPECT_EQ(*end, '\0');
	KEXPECT_EQ(zorka::memparse("1g", nullptr), 1073741824ULL);
	KEXPECT_EQ(zorka::memparse("0x10M", nullptr), 16777216ULL);
	KEXPECT_EQ(zorka::memparse("3E", nullptr), 3ULL << 60);
	KEXPECT_EQ(zorka::memparse("12x", &end), 12ULL);
	KEXPECT_EQ(*end, 'x');

	KEXPECT_TRUE(zorka::parse_option_str("nosmt,off", "off"));
	KEXPECT_FALSE(zorka::parse_option_str("nosmt,off", "of"));
	KEXPECT_TRUE(zorka::parse_option_str("nosmt,off", "nosmt"));
	KEXPECT_FALSE(zorka::parse_option_str("", "off"));
}

KCASE(parser, next_arg_splits_words)
{
	char line[] = "foo=\"bar baz\" qux \"quoted word\" k=v";
	char *param, *val;
	char *rest = zorka::next_arg(line, &param, &val);
	KEXPECT_STREQ(param, "foo");
	KEXPECT_STREQ(val, "bar baz");
	KEXPECT_STREQ(rest, "qux \"quoted word\" k=v");
	rest = zorka::next_arg(rest, &param, &val);
	KEXPECT_STREQ(param, "qux");
	KEXPECT_PTR_EQ(val, nullptr);
	rest = zorka::next_arg(rest, &param, &val);
	KEXPECT_STREQ(param, "quoted word");
	KEXPECT_PTR_EQ(val, nullptr);
	rest = zorka::next_arg(rest, &param, &val);
	KEXPECT_STREQ(param, "k");
	KEXPECT_STREQ(val, "v");
	KEXPECT_EQ(*rest, '\0');
}

KCASE(parser, argv_split_words)
{
	int argc = -1;
	char **argv = zorka::argv_split(zorka::GFP_KERNEL, "  a b\t\ncc  ", &argc);
	KEXPECT_TRUE(argv != nullptr);
	if (!argv)
		return;
	KEXPECT_EQ(argc, 3);
	KEXPECT_STREQ(argv[0], "a");
	KEXPECT_STREQ(argv[1], "b");
	KEXPECT_STREQ(argv[2], "cc");
	KEXPECT_PTR_EQ(argv[3], nullptr);
	zorka::argv_free(argv);

	argv = zorka::argv_split(zorka::GFP_KERNEL, "   ", nullptr);
	KEXPECT_TRUE(argv != nullptr);
	if (argv) {
		KEXPECT_PTR_EQ(argv[0], nullptr);
		zorka::argv_free(argv);
	}
}
