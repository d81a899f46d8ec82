// The strict integer parsers against the host's strtoull/strtoll.
//
// The expected result of each input is the host's, adjusted by the documented
// differences:
//
// | input                                  | host strtoull/strtoll     | kstrto*                                |
// |----------------------------------------|---------------------------|----------------------------------------|
// | leading white space                    | skipped                   | -EINVAL                                |
// | leading '-' for an unsigned type       | negated modulo 2^64       | -EINVAL                                |
// | text after the digits                  | left at the end pointer   | -EINVAL, except one '\n'               |
// | no digits ("", "+", "0x" in base 16)   | no conversion             | -EINVAL                                |
// | magnitude of more than 64 bits         | ERANGE, clamped           | -ERANGE, even with text after it       |
// | outside a narrower type (u8..s32)      | (no such parser)          | -ERANGE, only when the text is clean   |
// | outside s64                            | ERANGE, clamped           | the same, only when the text is clean  |
// | letters g-z in bases 17..36            | digits                    | end of the number (then -EINVAL)       |
// | "0x" without a hex digit, base 0 or 16 | "0" is the number         | -EINVAL (prefix kept or taken: no digits after it either way) |
// | result on error                        | clamped value             | left untouched                         |
//
// Random inputs come from a fixed seed; set ZORKA_TEST_SEED to try another.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {
// The host's value, before the kernel's errno names replace the host's.
constexpr int host_erange = ERANGE;
} // namespace

#include "host_test.h"

#include <zorka/errno.h>
#include <zorka/kstrtox.h>

#include "kstrtox_cases.h"

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

constexpr int WROTE_ON_ERROR = 1; // not an error code: the result was written on failure

template <typename T, int (*F)(const char *, unsigned int, T *)>
int run_parser(const char *s, unsigned int base, i128 *out)
{
	T v, sentinel;
	memset(&v, 0x5a, sizeof(v));
	memset(&sentinel, 0x5a, sizeof(sentinel));
	int rc = F(s, base, &v);
	if (rc == 0)
		*out = (i128)v;
	else if (memcmp(&v, &sentinel, sizeof(v)))
		return WROTE_ON_ERROR;
	return rc;
}

struct parser {
	const char *name;
	bool is_signed;
	i128 min, max;
	int (*run)(const char *s, unsigned int base, i128 *out);
};

const parser parsers[] = {
	{ "kstrtoull", false, 0, UINT64_MAX, run_parser<unsigned long long, zorka::kstrtoull> },
	{ "kstrtoul", false, 0, UINT64_MAX, run_parser<unsigned long, zorka::kstrtoul> },
	{ "kstrtouint", false, 0, UINT32_MAX, run_parser<unsigned int, zorka::kstrtouint> },
	{ "kstrtou16", false, 0, UINT16_MAX, run_parser<zorka::u16, zorka::kstrtou16> },
	{ "kstrtou8", false, 0, UINT8_MAX, run_parser<zorka::u8, zorka::kstrtou8> },
	{ "kstrtoll", true, INT64_MIN, INT64_MAX, run_parser<long long, zorka::kstrtoll> },
	{ "kstrtol", true, INT64_MIN, INT64_MAX, run_parser<long, zorka::kstrtol> },
	{ "kstrtoint", true, INT32_MIN, INT32_MAX, run_parser<int, zorka::kstrtoint> },
	{ "kstrtos16", true, INT16_MIN, INT16_MAX, run_parser<zorka::s16, zorka::kstrtos16> },
	{ "kstrtos8", true, INT8_MIN, INT8_MAX, run_parser<zorka::s8, zorka::kstrtos8> },
};

struct outcome {
	int rc;
	i128 value;
};

// The host's answer, adjusted by the table above.
outcome expected(const std::string &s, unsigned int base, const parser &p)
{
	if (!s.empty() && isspace((unsigned char)s[0]))
		return { -EINVAL, 0 };
	if (!p.is_signed && !s.empty() && s[0] == '-')
		return { -EINVAL, 0 };
	size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-');

	// The host would take letters g-z as digits: hand it only what precedes them.
	size_t cut = s.size();
	for (size_t i = sign; i < s.size(); i++) {
		int lc = tolower((unsigned char)s[i]);
		if (lc < 'g' || lc > 'z')
			continue;
		if (lc == 'x' && i == sign + 1 && s[sign] == '0' && (base == 0 || base == 16))
			continue;
		cut = i;
		break;
	}
	const std::string t = s.substr(0, cut);
	const char *ts = t.c_str();
	char *end;

	errno = 0;
	i128 v = p.is_signed ? (i128)strtoll(ts, &end, (int)base) : (i128)strtoull(ts, &end, (int)base);
	bool out_of_type = errno == host_erange;
	if (end == ts)
		return { -EINVAL, 0 };

	errno = 0;
	(void)strtoull(ts + sign, nullptr, (int)base);
	if (errno == host_erange)
		return { -ERANGE, 0 };

	if (*end == '\n')
		end++;
	if (*end || cut < s.size())
		return { -EINVAL, 0 };
	if (out_of_type || v < p.min || v > p.max)
		return { -ERANGE, 0 };
	return { 0, v };
}

std::string to_string(i128 v)
{
	if (v == 0)
		return "0";
	bool neg = v < 0;
	u128 m = neg ? -(u128)v : (u128)v;
	std::string r;
	for (; m; m /= 10)
		r.insert(r.begin(), (char)('0' + (int)(m % 10)));
	return neg ? "-" + r : r;
}

std::string quoted(const std::string &s)
{
	std::string r = "\"";
	for (char c : s)
		r += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
	return r + "\"";
}

std::string in_base(u128 m, unsigned int base)
{
	static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
	std::string r;
	do {
		r.insert(r.begin(), digits[m % base]);
		m /= base;
	} while (m);
	return r;
}

uint64_t test_seed()
{
	const char *env = getenv("ZORKA_TEST_SEED");
	return env ? strtoull(env, nullptr, 0) : 0x5eed0104;
}

// Checks every parser on one input; returns false once too many have failed.
class differential {
public:
	explicit differential(std::string note = "") : note_(std::move(note)) {}

	bool check(const std::string &s, unsigned int base)
	{
		for (const parser &p : parsers) {
			outcome want = expected(s, base, p);
			i128 got_value = 0;
			int got = p.run(s.c_str(), base, &got_value);
			if (got == want.rc && (got || got_value == want.value))
				continue;
			ADD_FAILURE() << p.name << "(" << quoted(s) << ", base " << base << "): expected "
				      << (want.rc ? "error " + std::to_string(want.rc) : to_string(want.value))
				      << ", got "
				      << (got == WROTE_ON_ERROR ? std::string("a result written on error")
					  : got ? "error " + std::to_string(got) : to_string(got_value))
				      << note_;
			if (++failures_ >= 20)
				return false;
		}
		return true;
	}

private:
	std::string note_;
	int failures_ = 0;
};

unsigned int random_base(std::mt19937_64 &rng)
{
	static const unsigned int common[] = { 0, 0, 8, 10, 10, 16, 16 };
	if (rng() % 4)
		return common[rng() % (sizeof(common) / sizeof(common[0]))];
	return 2 + rng() % 35;
}

std::string random_input(std::mt19937_64 &rng, unsigned int base)
{
	static const char *const leads[] = { "", "", "", "", "+", "-", "-", " ", "\t", "\n",
					     "+-", "-+", "++", "--" };
	static const char *const prefixes[] = { "", "", "", "", "0", "0x", "0X", "00" };
	static const char *const tails[] = { "", "", "", "", "\n", "\n\n", " ", "x", "g", "\n1", "\t" };
	static const char any[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFXYZ";
	auto pick = [&rng](const auto &list) { return list[rng() % (sizeof(list) / sizeof(list[0]))]; };

	std::string s = pick(leads);
	std::string prefix = pick(prefixes);
	s += prefix;
	unsigned int digit_base = base ? base : prefix.size() == 2 ? 16 : prefix == "0" ? 8 : 10;
	// Mostly short numbers, sometimes long enough to overflow in any base.
	size_t n = rng() % 3 ? rng() % 22 : rng() % 70;
	for (size_t i = 0; i < n; i++) {
		if (rng() % 16)
			s += in_base(rng() % digit_base, digit_base);
		else
			s += any[rng() % (sizeof(any) - 1)];
	}
	return s + pick(tails);
}

} // namespace

TEST(kstrtox_host, boundaries_of_every_width_in_every_base)
{
	const u128 two64 = (u128)1 << 64;
	const u128 values[] = {
		0, 1, 127, 128, 255, 256, 32767, 32768, 65535, 65536,
		0x7fffffff, 0x80000000, 0xffffffff, 0x100000000,
		((u128)1 << 63) - 1, (u128)1 << 63, ((u128)1 << 63) + 1,
		two64 - 1, two64, two64 + 1, two64 * 16, (u128)10000000000ULL * 10000000000ULL,
	};
	differential d;

	for (u128 m : values)
		for (const char *sign : { "", "-", "+" })
			for (const char *tail : { "", "\n", "x" })
				for (unsigned int base = 0; base <= 36; base++) {
					if (base == 1)
						continue;
					std::vector<std::string> forms;
					if (base == 0) {
						forms = { in_base(m, 10), "0" + in_base(m, 8), "0x" + in_base(m, 16),
							  "0X" + in_base(m, 16) };
					} else {
						forms = { in_base(m, base) };
						if (base == 16)
							forms.push_back("0x" + in_base(m, 16));
					}
					for (const std::string &f : forms)
						if (!d.check(sign + f + tail, base))
							return;
				}
}

TEST(kstrtox_host, random_inputs_match_host)
{
	const uint64_t seed = test_seed();
	std::mt19937_64 rng(seed);
	differential d("; seed " + std::to_string(seed) + " (set ZORKA_TEST_SEED to replay)");

	for (int i = 0; i < 20000; i++) {
		unsigned int base = random_base(rng);
		if (!d.check(random_input(rng, base), base))
			return;
	}
}

namespace {

template <typename T, int (*F)(zorka::user_ptr<const char>, size_t, unsigned int, T *)>
int run_user(const char *buf, size_t count, unsigned int base)
{
	T v;
	return F(zorka::user_ptr<const char>((unsigned long)buf), count, base, &v);
}

struct user_parser {
	const char *name;
	size_t limit;
	int (*run)(const char *buf, size_t count, unsigned int base);
};

const user_parser user_parsers[] = {
	{ "kstrtoull_from_user", 66, run_user<unsigned long long, zorka::kstrtoull_from_user> },
	{ "kstrtoll_from_user", 66, run_user<long long, zorka::kstrtoll_from_user> },
	{ "kstrtoul_from_user", 66, run_user<unsigned long, zorka::kstrtoul_from_user> },
	{ "kstrtol_from_user", 66, run_user<long, zorka::kstrtol_from_user> },
	{ "kstrtouint_from_user", 34, run_user<unsigned int, zorka::kstrtouint_from_user> },
	{ "kstrtoint_from_user", 34, run_user<int, zorka::kstrtoint_from_user> },
	{ "kstrtou16_from_user", 18, run_user<zorka::u16, zorka::kstrtou16_from_user> },
	{ "kstrtos16_from_user", 18, run_user<zorka::s16, zorka::kstrtos16_from_user> },
	{ "kstrtou8_from_user", 10, run_user<zorka::u8, zorka::kstrtou8_from_user> },
	{ "kstrtos8_from_user", 10, run_user<zorka::s8, zorka::kstrtos8_from_user> },
};

} // namespace

// The user buffers are heap blocks of exactly the bytes meant to be read, with
// no terminator: a copy of more than the type's limit is a sanitizer error.
TEST(kstrtox_host, from_user_reads_at_most_the_type_limit)
{
	for (const user_parser &p : user_parsers) {
		SCOPED_TRACE(p.name);
		std::vector<char> zeros(p.limit, '0');
		EXPECT_EQ(p.run(zeros.data(), 1000, 10), 0);

		// The limit's last character is still parsed; the one after it is not.
		std::vector<char> last(p.limit, '0');
		last.back() = 'x';
		EXPECT_EQ(p.run(last.data(), 1000, 10), -EINVAL);
		std::vector<char> after(p.limit + 1, '0');
		after.back() = 'x';
		EXPECT_EQ(p.run(after.data(), 1000, 10), 0);

		// count shorter than the text cuts it; a newline is accepted.
		const char text[] = { '1', '2', '\n', 'x' };
		EXPECT_EQ(p.run(text, 3, 10), 0);
		EXPECT_EQ(p.run(text, 4, 10), -EINVAL);
		EXPECT_EQ(p.run(text, 0, 10), -EINVAL);
		const char plus[] = { '+', '5' };
		EXPECT_EQ(p.run(plus, 2, 0), 0);
	}
}

TEST(kstrtox_host, from_user_values)
{
	const char text[] = { '-', '0', 'x', '7', 'f' };
	auto up = zorka::user_ptr<const char>((unsigned long)text);
	long long ll = 0;
	EXPECT_EQ(zorka::kstrtoll_from_user(up, sizeof(text), 0, &ll), 0);
	EXPECT_EQ(ll, -127);
	zorka::s8 s8 = 0;
	EXPECT_EQ(zorka::kstrtos8_from_user(up, sizeof(text), 0, &s8), 0);
	EXPECT_EQ(s8, -127);
	EXPECT_EQ(zorka::kstrtos8_from_user(up, 4, 16, &s8), 0);
	EXPECT_EQ(s8, -7);
	unsigned int ui = 0;
	EXPECT_EQ(zorka::kstrtouint_from_user(up, sizeof(text), 0, &ui), -EINVAL);

	// The boolean buffer holds three characters.
	const char yes[] = { 'y', 'e', 's' };
	bool b = false;
	EXPECT_EQ(zorka::kstrtobool_from_user(zorka::user_ptr<const char>((unsigned long)yes), 1000, &b), 0);
	EXPECT_TRUE(b);
	const char off[] = { 'o', 'f', 'f' };
	EXPECT_EQ(zorka::kstrtobool_from_user(zorka::user_ptr<const char>((unsigned long)off), 1, &b), -EINVAL);
	EXPECT_EQ(zorka::kstrtobool_from_user(zorka::user_ptr<const char>((unsigned long)off), 2, &b), 0);
	EXPECT_FALSE(b);
}
