// The formatting engine against the host C library's snprintf.
//
// Generated formats (flags, widths, precisions, length modifiers and
// conversions, with literal text around two conversions) are formatted by
// zorka::snprintf and, piece by piece, by the host; the host's text is the
// expected output except where this engine deliberately differs:
//
// | this engine                                   | C library             | expected text from the host        |
// |-----------------------------------------------|-----------------------|------------------------------------|
// | %#x of 0 prints "0x0"                         | "0"                   | host formats 1, digit set to 0     |
// | precision 0 prints "0" for the value 0        | nothing               | host gets precision 1              |
// | a bare '.' means no precision (%.s: all)      | precision 0           | host gets no precision             |
// | '0' still pads when a precision is given      | '0' ignored           | host precision widened to the field|
// | %#o puts its '0' before the precision zeros   | counts within them    | host gets precision + 1            |
// | a negative '*' precision is 0 (and warns)     | as if omitted         | separate cases below               |
// | length modifiers on c, s and % are ignored    | %lc, %ls are wide     | host gets no modifier              |
// | %n and other unknown conversions stop output  | %n stores a count     | separate cases below               |
// | a size of 2^31 or more returns 0              | no such limit         | separate cases below               |
// | %p prints the raw address (hashing later)     | "0x..."               | not compared                       |
//
// Every format is run with buffer sizes 0 (NULL buffer), 1, a few bytes,
// exactly the length, one more, and large, in heap buffers of exactly that
// size so that the sanitizer sees any write past the end.
//
// The seed is fixed; ZORKA_VSPRINTF_SEED=N replays another run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/ktest_case.h>
#include <zorka/sprintf.h>

#include "vsprintf_cases.h"

// The formats are generated at run time.
#pragma clang diagnostic ignored "-Wformat-security"

namespace {

enum class arg_kind { none, i32, i64, ll, str };

struct conversion {
	std::string flags;		// from "-+ #0", any order
	enum { W_NONE, W_DIGITS, W_STAR } wkind = W_NONE;
	int width = 0;
	enum { P_NONE, P_DIGITS, P_STAR, P_BARE } pkind = P_NONE;
	int prec = 0;
	std::string length;		// "hh", "h", "", "l", "ll", "z", "t"
	char conv = 0;			// 0: no conversion at all
	arg_kind kind = arg_kind::none;
	long long value = 0;
	const char *str = nullptr;

	bool has(char flag) const { return flags.find(flag) != std::string::npos; }
	bool numeric() const { return conv && !strchr("cs%", conv); }

	std::string format() const
	{
		if (!conv)
			return "";
		std::string f = "%" + flags;
		if (wkind == W_DIGITS)
			f += std::to_string(width);
		else if (wkind == W_STAR)
			f += "*";
		if (pkind == P_DIGITS)
			f += "." + std::to_string(prec);
		else if (pkind == P_STAR)
			f += ".*";
		else if (pkind == P_BARE)
			f += ".";
		return f + length + conv;
	}

	std::string args() const
	{
		std::string a;
		if (wkind == W_STAR)
			a += std::to_string(width) + ", ";
		if (pkind == P_STAR)
			a += std::to_string(prec) + ", ";
		switch (kind) {
		case arg_kind::none: break;
		case arg_kind::str: a += "\"" + std::string(str) + "\""; break;
		default: a += std::to_string(value); break;
		}
		return a;
	}
};

// Bits of the value the conversion reads.
int value_bits(const conversion &c)
{
	if (c.length == "hh")
		return 8;
	if (c.length == "h")
		return 16;
	if (c.length.empty())
		return 32;
	return 64;
}

std::string host_format(const char *fmt, const conversion &c, long long value)
{
	char buf[512];
	int n = 0;

	switch (c.kind) {
	case arg_kind::none: n = snprintf(buf, sizeof(buf), fmt, 0); break;
	case arg_kind::i32: n = snprintf(buf, sizeof(buf), fmt, (int)value); break;
	case arg_kind::i64: n = snprintf(buf, sizeof(buf), fmt, (long)value); break;
	case arg_kind::ll: n = snprintf(buf, sizeof(buf), fmt, value); break;
	case arg_kind::str: n = snprintf(buf, sizeof(buf), fmt, c.str); break;
	}
	EXPECT_LT(n, (int)sizeof(buf));
	return std::string(buf, n);
}

// What this engine should print for `c`: the host's text for the same
// conversion, adjusted by the table at the top.
std::string expected_text(const conversion &c)
{
	if (!c.conv)
		return "";

	bool left = c.has('-') || (c.wkind == conversion::W_STAR && c.width < 0);
	int width = c.wkind == conversion::W_NONE ? -1 : abs(c.width);
	int prec = -1;
	if (c.pkind == conversion::P_DIGITS || c.pkind == conversion::P_STAR)
		prec = c.prec < 0 ? 0 : c.prec;

	std::string flags;
	for (char f : c.flags)
		if (f != '-')
			flags += f;
	if (left)
		flags = "-" + flags;

	long long value = c.value;
	bool hex_zero_alt = false;
	std::string length = c.length;

	if (c.numeric()) {
		int bits = value_bits(c);
		unsigned long long v = (unsigned long long)value;
		if (bits < 64)
			v &= (1ULL << bits) - 1;
		long long sv = bits < 64 && (v >> (bits - 1)) ? (long long)(v - (1ULL << bits)) : (long long)v;
		bool hex = c.conv == 'x' || c.conv == 'X';

		if (prec == 0)
			prec = 1;
		if (c.has('#') && c.conv == 'o' && prec > 0 && v != 0)
			prec++;
		if (c.has('#') && hex && v == 0) {
			hex_zero_alt = true;
			value = 1;
		}
		if (c.has('0') && prec > 0 && !left && width > 0) {
			bool is_signed = c.conv == 'd' || c.conv == 'i';
			int sign = is_signed && (sv < 0 || c.has('+') || c.has(' '));
			int prefix = c.has('#') && hex ? 2 : 0;
			prec = std::max(prec, width - sign - prefix);
		}
	} else {
		length.clear();
	}

	// Flags, width and precision on %% are undefined in C; this engine
	// ignores them, and so does the host, but its sanitizer complains.
	if (c.conv == '%')
		return "%";

	std::string fmt = "%" + flags;
	if (width >= 0)
		fmt += std::to_string(width);
	if (prec >= 0)
		fmt += "." + std::to_string(prec);
	fmt += length + c.conv;

	std::string text = host_format(fmt.c_str(), c, value);
	if (hex_zero_alt)
		text[text.rfind('1')] = '0';
	return text;
}

// Calls f with the arguments `c` consumes, in their C types.
template <typename F> void with_args(const conversion &c, F &&f)
{
	auto stars = [&](auto... v) {
		if (c.wkind == conversion::W_STAR && c.pkind == conversion::P_STAR)
			f(c.width, c.prec, v...);
		else if (c.wkind == conversion::W_STAR)
			f(c.width, v...);
		else if (c.pkind == conversion::P_STAR)
			f(c.prec, v...);
		else
			f(v...);
	};
	switch (c.kind) {
	case arg_kind::none: stars(); break;
	case arg_kind::i32: stars((int)c.value); break;
	case arg_kind::i64: stars((long)c.value); break;
	case arg_kind::ll: stars(c.value); break;
	case arg_kind::str: stars(c.str); break;
	}
}

class generator {
public:
	explicit generator(unsigned long long seed) : rng_(seed) {}

	int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
	bool chance(int percent) { return range(0, 99) < percent; }
	unsigned long long bits64() { return rng_(); }

	template <typename T, size_t N> const T &pick(const T (&a)[N]) { return a[range(0, N - 1)]; }

	std::string literal()
	{
		static const char chars[] = "abcXYZ019 .,:;-+#*()[]\n\t";
		std::string s;
		for (int n = range(0, 5); n > 0; n--)
			s += chars[range(0, sizeof(chars) - 2)];
		return s;
	}

	// Any value, with every digit count about as likely as any other.
	long long any_value()
	{
		unsigned long long v = bits64();
		int bits = range(1, 64);
		if (bits < 64)
			v &= (1ULL << bits) - 1;
		return chance(50) ? (long long)v : -(long long)v;
	}

	long long int_value()
	{
		static const long long edges[] = {
			0, 1, -1, 7, 8, 9, 10, 15, 16, 127, 128, 255, 256, -128, -129,
			32767, 32768, 65535, 65536, 65537, 99999999, 100000000,
			2147483647, -2147483647 - 1, 4294967295LL,
		};
		return chance(50) ? pick(edges) : any_value();
	}

	long long long_value()
	{
		static const long long edges[] = {
			0, 1, -1, 9, 10, 4294967295LL, 4294967296LL, 99999999, 100000000,
			9999999999999999LL, 10000000000000000LL, 10000000000000001LL,
			9223372036854775807LL, -9223372036854775807LL - 1,
		};
		return chance(40) ? pick(edges) : any_value();
	}

	conversion next()
	{
		static const char convs[] = "diuxXocs%";
		static const char *const lengths[] = { "hh", "h", "", "", "l", "ll", "z", "t" };
		static const char *const strings[] = {
			"", "a", "hello", "hello, world", "\xff\xe9\x01 high",
			"0123456789abcdefghijklmnopqrstuvwxyzABCDEF",
		};
		conversion c;

		for (int n = range(0, 3); n > 0; n--)
			c.flags += "-+ #0"[range(0, 4)];
		switch (range(0, 2)) {
		case 0: c.wkind = conversion::W_NONE; break;
		case 1: c.wkind = conversion::W_DIGITS; c.width = range(1, 30); break;
		case 2: c.wkind = conversion::W_STAR; c.width = range(-30, 30); break;
		}
		// Negative '*' precisions warn: they have their own cases.
		switch (range(0, 3)) {
		case 0: c.pkind = conversion::P_NONE; break;
		case 1: c.pkind = conversion::P_DIGITS; c.prec = range(0, 30); break;
		case 2: c.pkind = conversion::P_STAR; c.prec = range(0, 30); break;
		case 3: c.pkind = conversion::P_BARE; break;
		}
		c.length = pick(lengths);
		c.conv = convs[range(0, sizeof(convs) - 2)];

		switch (c.conv) {
		case '%':
			c.kind = arg_kind::none;
			break;
		case 's':
			c.kind = arg_kind::str;
			c.str = pick(strings);
			break;
		case 'c':
			c.kind = arg_kind::i32;
			c.value = chance(30) ? 'a' : chance(20) ? 0 : int_value();
			break;
		default:
			if (c.length == "l" || c.length == "z" || c.length == "t") {
				c.kind = arg_kind::i64;
				c.value = long_value();
			} else if (c.length == "ll") {
				c.kind = arg_kind::ll;
				c.value = long_value();
			} else {
				c.kind = arg_kind::i32;
				c.value = (int)int_value();
			}
			break;
		}
		return c;
	}

private:
	std::mt19937_64 rng_;
};

unsigned long long test_seed()
{
	const char *env = getenv("ZORKA_VSPRINTF_SEED");
	return env ? strtoull(env, nullptr, 0) : 20261217;
}

TEST(vsprintf, matches_host_snprintf)
{
	const unsigned long long seed = test_seed();
	generator gen(seed);
	int failures = 0;

	for (int iter = 0; iter < 50000 && failures < 20; iter++) {
		std::string lit[3] = { gen.literal(), gen.literal(), gen.literal() };
		conversion c1 = gen.next();
		conversion c2 = gen.chance(50) ? gen.next() : conversion{};
		std::string fmt = lit[0] + c1.format() + lit[1] + c2.format() + lit[2];
		std::string expected = lit[0] + expected_text(c1) + lit[1] + expected_text(c2) + lit[2];
		const size_t len = expected.size();
		const size_t sizes[] = { 0, 1, 2, (size_t)gen.range(3, 8), len, len + 1, 512 };

		auto fail = [&](size_t size, const std::string &what) {
			failures++;
			ADD_FAILURE() << what << "\n  format \"" << fmt << "\" args (" << c1.args()
				      << (c2.conv ? "; " + c2.args() : "") << ") size " << size
				      << "\n  expected \"" << expected << "\"\n  replay with ZORKA_VSPRINTF_SEED="
				      << seed << " (iteration " << iter << ")";
		};

		for (size_t size : sizes) {
			std::vector<char> buf(size, '\x5a');
			char *out = size ? buf.data() : nullptr;
			int n = -2, counted = -2;

			with_args(c1, [&](auto... a1) {
				with_args(c2, [&](auto... a2) {
					n = zorka::snprintf(out, size, fmt.c_str(), a1..., a2...);
					std::vector<char> scratch(size ? size : 1);
					counted = zorka::scnprintf(size ? scratch.data() : nullptr, size,
								   fmt.c_str(), a1..., a2...);
				});
			});

			if (n != (int)len) {
				fail(size, "returned " + std::to_string(n));
				break;
			}
			size_t stored = size ? std::min(len, size - 1) : 0;
			if (counted != (int)stored) {
				fail(size, "scnprintf returned " + std::to_string(counted));
				break;
			}
			if (size && (memcmp(buf.data(), expected.data(), stored) != 0 || buf[stored] != '\0')) {
				fail(size, "stored \"" + std::string(buf.data(), stored) + "\"");
				break;
			}
		}
	}
}

// The cases that give a one-time warning. Each warning site is reached
// only here, so the first time is this test's.

TEST(vsprintf, unsupported_conversion_stops_output_with_one_warning)
{
	static const struct {
		const char *fmt;
		const char *text;
	} cases[] = {
		{ "ab%nxyz%d", "ab" },
		{ "value %d %", "value 1 " },
		{ "%d%jd", "1" },
		{ "%5d|%-08q|", "    1|" },
		{ "%d %hhs %lll", "1 s " },
	};
	zorka_test::expect_warnings w;
	char buf[32];

	zorka_test::klog_clear();
	for (const auto &c : cases) {
		int n = zorka::snprintf(buf, sizeof(buf), c.fmt, 1, "s", &n);
		EXPECT_STREQ(buf, c.text) << c.fmt;
		EXPECT_EQ(n, (int)strlen(c.text)) << c.fmt;
	}
	EXPECT_EQ(w.count(), 1);
	EXPECT_NE(zorka_test::klog().find("Please remove unsupported %n in format string\n"),
		  std::string::npos) << zorka_test::klog();
}

TEST(vsprintf, star_width_is_clamped_with_one_warning)
{
	zorka_test::expect_warnings w;
	char buf[16];

	zorka_test::klog_clear();
	EXPECT_EQ(zorka::snprintf(buf, sizeof(buf), "%*d", 9000000, 1), 8388607);
	EXPECT_STREQ(buf, "               ");
	EXPECT_EQ(zorka::snprintf(buf, sizeof(buf), "%*d|", -9000000, 1), 8388608);
	EXPECT_STREQ(buf, "1              ");
	EXPECT_EQ(zorka::snprintf(buf, sizeof(buf), "%*d", -2147483647 - 1, 1), 8388607);
	EXPECT_EQ(zorka::snprintf(buf, sizeof(buf), "%*d", 8388607, 1), 8388607);
	EXPECT_EQ(w.count(), 1);
	EXPECT_NE(zorka_test::klog().find("field width 9000000 too large"), std::string::npos)
		<< zorka_test::klog();
}

TEST(vsprintf, star_precision_is_clamped_with_one_warning)
{
	zorka_test::expect_warnings w;
	std::string big(40000, 'a');
	char buf[16];

	zorka_test::klog_clear();
	EXPECT_EQ(zorka::snprintf(buf, sizeof(buf), "[%.*s]", -1, "abc"), 2);
	EXPECT_STREQ(buf, "[]");
	EXPECT_EQ(zorka::snprintf(buf, sizeof(buf), "%.*d", -5, 0), 1);
	EXPECT_STREQ(buf, "0");
	EXPECT_EQ(zorka::snprintf(buf, sizeof(buf), "%.*s", 40000, big.c_str()), 32767);
	EXPECT_EQ(zorka::snprintf(buf, sizeof(buf), "%.*d", 32767, 5), 32767);
	EXPECT_EQ(w.count(), 1);
	EXPECT_NE(zorka_test::klog().find("precision -1 too large"), std::string::npos)
		<< zorka_test::klog();
}

TEST(vsprintf, size_of_2_to_the_31_returns_0_with_one_warning)
{
	zorka_test::expect_warnings w;
	char buf[8] = "xxxxxxx";

	EXPECT_EQ(zorka::snprintf(buf, 1UL << 31, "abc"), 0);
	EXPECT_EQ(zorka::scnprintf(buf, ~0UL, "abc"), 0);
	EXPECT_STREQ(buf, "xxxxxxx");
	EXPECT_EQ(w.count(), 1);
	// One below is the unbounded size sprintf uses.
	EXPECT_EQ(zorka::snprintf(buf, (1UL << 31) - 1, "abc"), 3);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(w.count(), 1);
}

} // namespace
