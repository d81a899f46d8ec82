// Formatted input against the host C library's sscanf on generated formats
// and inputs, and two-stage formatting against one-stage formatting.
//
// The generator stays inside what both parsers define alike. Where this
// parser deliberately differs (cases in sscanf_cases.h):
//
// | input / format                  | this parser                  | C library            |
// |---------------------------------|------------------------------|----------------------|
// | '-' with %u, %x, %o             | stops                        | negates              |
// | a leading '+'                   | stops                        | accepted             |
// | more than 64 bits of digits     | wraps                        | saturates            |
// | %[ without a width              | stops                        | unbounded            |
// | a width of 0                    | stops                        | undefined            |
// | %Nc with fewer than N left      | stores what is left, counts  | fails                |
// | %*... skips                     | up to white space in both    | one field            |
// | input used up before a conversion | 0                          | EOF (-1)             |
// | %s without a width              | at most 32767 characters     | unbounded            |
// | "0x" without a hex digit after  | "0", then 'x' is left        | consumes the "0x"    |
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "host_test.h"
#include "test_seed.h"

#include <zorka/ktest_case.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

#include "sscanf_cases.h"

namespace {

struct field {
	std::string fmt;
	std::string text;
};

class generator {
public:
	explicit generator(uint64_t seed) : rng_(seed) {}
	int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

	std::string digits(const char *set, int n)
	{
		std::string s;
		for (int i = 0; i < n; i++)
			s += set[range(0, (int)strlen(set) - 1)];
		return s;
	}

	field next()
	{
		static const char *const quals[] = { "", "", "hh", "h", "l", "ll", "z" };
		field f;
		std::string q = quals[range(0, 6)];
		int width = range(0, 3) ? 0 : range(1, 25);
		std::string w = width ? std::to_string(width) : "";

		switch (range(0, 8)) {
		case 0: case 1: { // signed decimal, within 63 bits
			std::string d = digits("0123456789", range(1, 18));
			f.text = (range(0, 2) ? "" : "-") + d;
			if (width == 1 && f.text[0] == '-')
				f.text = d;
			f.fmt = "%" + w + q + "d";
			break;
		}
		case 2:
			f.text = digits("0123456789", range(1, 19));
			f.fmt = "%" + w + q + "u";
			break;
		case 3: { // hex, with a prefix only when the width covers it
			f.text = digits("0123456789abcdefABCDEF", range(1, 16));
			if (range(0, 2) == 0 && (!width || width > 2))
				f.text = (range(0, 1) ? "0x" : "0X") + f.text;
			f.fmt = "%" + w + q + (range(0, 1) ? "x" : "X");
			break;
		}
		case 4:
			f.text = digits("01234567", range(1, 21));
			f.fmt = "%" + w + q + "o";
			break;
		case 5: { // base from the prefix
			switch (range(0, 2)) {
			case 0: f.text = digits("123456789", 1) + digits("0123456789", range(0, 17)); break;
			case 1: f.text = "0" + digits("01234567", range(0, 20)); break;
			case 2: f.text = "0x" + digits("0123456789abcdef", range(1, 15)); break;
			}
			if (width && width <= 2 && f.text.size() > 1 && f.text[1] == 'x')
				width = 0, w = "";
			if (range(0, 3) == 0)
				f.text = "-" + f.text;
			if (width == 1 && f.text[0] == '-')
				f.text.erase(0, 1);
			f.fmt = "%" + w + q + "i";
			break;
		}
		case 6:
			f.text = digits("abcXYZ_.-019", range(1, 12));
			f.fmt = "%" + w + "s";
			break;
		case 7: { // characters: never more wanted than there are
			int n = width ? width : 1;
			f.text = digits("abc9", n);
			f.fmt = "%" + w + "c";
			break;
		}
		case 8:
			f.text = digits("abc", range(1, 8));
			if (!width) {
				width = range(1, 8);
				w = std::to_string(width);
			}
			f.fmt = "%" + w + "[" +
				(range(0, 1) ? "abc" : "^ ,;:\t") + "]";
			break;
		}
		// A width that cuts a number leaves the rest as the next field's
		// input, where a '-' means different things to the two parsers:
		// widths at least cover the number.
		char conv = f.fmt.back() == ']' ? '[' : f.fmt.back();
		if (width && strchr("duxXois[", conv) && (int)f.text.size() > width)
			f.fmt.replace(1, w.size(), std::to_string(f.text.size() + range(0, 2)));
		return f;
	}

	std::string separator()
	{
		static const char *const seps[] = { " ", "  ", ",", ";", ":", " , ", "\t" };
		return seps[range(0, 6)];
	}

private:
	std::mt19937_64 rng_;
};

TEST(sscanf, matches_host_sscanf)
{
	const uint64_t seed = zorka_test_seed(20261221);
	ZORKA_SEED_TRACE(seed);
	generator gen(seed);

	for (int iter = 0; iter < 30000; iter++) {
		std::string fmt, in;
		int n = gen.range(1, 4);
		for (int k = 0; k < n; k++) {
			field f = gen.next();
			std::string sep = k ? gen.separator() : "";
			// %s runs to white space.
			if (k && fmt.back() == 's' && sep[0] != ' ' && sep[0] != '\t')
				sep = " " + sep;
			// White space before %c and %[ in the input would be data.
			fmt += sep + f.fmt;
			in += sep + f.text;
		}
		if (gen.range(0, 3) == 0)
			fmt += "%n";
		// Sometimes the input ends early.
		if (gen.range(0, 4) == 0 && !in.empty())
			in.resize(gen.range(0, (int)in.size() - 1));

		bool bare_prefix = false;
		for (size_t k = 0; k + 1 < in.size(); k++)
			if (in[k] == '0' && (in[k + 1] == 'x' || in[k + 1] == 'X') &&
			    (k + 2 == in.size() || !isxdigit((unsigned char)in[k + 2])))
				bare_prefix = true;
		if (bare_prefix)
			continue;

		unsigned char ours[5][64], host[5][64];
		memset(ours, 0x5a, sizeof(ours));
		memset(host, 0x5a, sizeof(host));
		int r1 = zorka::sscanf(in.c_str(), fmt.c_str(), ours[0], ours[1], ours[2], ours[3], ours[4]);
		int r2 = ::sscanf(in.c_str(), fmt.c_str(), host[0], host[1], host[2], host[3], host[4]);
		if (r2 < 0)
			r2 = 0;
		ASSERT_EQ(r1, r2) << "format \"" << fmt << "\" input \"" << in << "\" iteration " << iter;
		ASSERT_EQ(memcmp(ours, host, sizeof(ours)), 0)
			<< "format \"" << fmt << "\" input \"" << in << "\" iteration " << iter;
	}
}

// Two-stage formatting gives what one stage gives.
TEST(bprintf, matches_vsnprintf)
{
	const uint64_t seed = zorka_test_seed(20261222);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	static const char *const strs[] = { "", "a", "hello", "0123456789abcdef" };

	for (int iter = 0; iter < 20000; iter++) {
		long long v[3];
		for (auto &x : v)
			x = (long long)(rng() >> (rng() % 64));
		const char *s = strs[rng() % 4];
		int w = (int)(rng() % 12) - 6;
		unsigned char c = (unsigned char)rng();
		char one[256], two[256];
		unsigned int bin[64];

		int words = zorka::bprintf(bin, 64, "%hhx|%*hd|%-8d%s|%lld|%c|%.3s|%zu", (int)v[0], w,
					   (int)v[1], (int)v[2], s, v[0], c, s, (size_t)v[1]);
		ASSERT_LE(words, 64);
		int n1 = zorka::snprintf(one, sizeof(one), "%hhx|%*hd|%-8d%s|%lld|%c|%.3s|%zu", (int)v[0],
					 w, (int)v[1], (int)v[2], s, v[0], c, s, (size_t)v[1]);
		size_t size = rng() % 2 ? sizeof(two) : rng() % 40;
		int n2 = zorka::bstr_printf(two, size, "%hhx|%*hd|%-8d%s|%lld|%c|%.3s|%zu", bin);
		ASSERT_EQ(n1, n2) << iter;
		if (size) {
			size_t stored = std::min((size_t)n1, size - 1);
			ASSERT_EQ(std::string(two, stored), std::string(one, stored)) << iter;
			ASSERT_EQ(two[stored], '\0') << iter;
		}
	}
}

} // namespace
