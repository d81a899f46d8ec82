// Glob matching against fnmatch(3) with no flags on random patterns and
// strings. The patterns avoid what glob_match deliberately does
// differently from fnmatch:
//  - '^' does not invert a class (only '!' does);
//  - '\' inside a class is an ordinary member, not an escape;
//  - no [:class:], [=equiv=] or [.coll.] forms;
//  - a trailing lone '\' is matched against the string's end;
// and ranges are written low to high. '/' and a leading '.' are ordinary
// for both (no FNM_PATHNAME, no FNM_PERIOD).
#include <gtest/gtest.h>

#include <fnmatch.h>
#include <random>
#include <string>

#include "host_test.h"

#include <zorka/ktest_case.h>

#include "glob_cases.h"
#include "test_seed.h"

namespace {

const char lits[] = "ab-]./";

std::string random_pattern(std::mt19937_64 &rng)
{
	std::string p;
	int n = (int)(rng() % 7);
	for (int i = 0; i < n; i++) {
		switch (rng() % 8) {
		case 0:
			p += '*';
			break;
		case 1:
			p += '?';
			break;
		case 2:
			p += '\\';
			p += "ab*?[]\\"[rng() % 7];
			break;
		case 3: {
			p += '[';
			if (rng() % 3 == 0)
				p += '!';
			int m = 1 + (int)(rng() % 3);
			for (int k = 0; k < m; k++) {
				char a = lits[rng() % 5], b = lits[rng() % 5];
				if (a > b)
					std::swap(a, b);
				p += a;
				if (rng() % 2 && b != ']' && a != ']') {
					p += '-';
					p += b;
				}
			}
			if (rng() % 8 == 0)
				return p; // malformed, last: '[' becomes literal
			p += ']';
			break;
		}
		default:
			p += lits[rng() % 6];
		}
	}
	return p;
}

} // namespace

TEST(glob_random, matches_fnmatch)
{
	const uint64_t seed = zorka_test_seed(0x610b);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	for (int i = 0; i < 200000; i++) {
		std::string pat = random_pattern(rng);
		std::string str;
		int n = (int)(rng() % 6);
		for (int k = 0; k < n; k++)
			str += "ab-]./[*?\\"[rng() % 10];
		bool want = fnmatch(pat.c_str(), str.c_str(), 0) == 0;
		ASSERT_EQ(zorka::glob_match(pat.c_str(), str.c_str()), want)
			<< "pattern '" << pat << "' string '" << str << "'";
	}
}
