// Option parsing: the examples, plus generated inputs. Wildcards are checked
// against Python's fnmatch (over an alphabet without '[' so that the two
// languages agree), integer lists and sizes against the values they were
// generated from.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/ktest_case.h>

#include "host_oracle.h"
#include "parser_cases.h"
#include "test_seed.h"

TEST(parser, wildcards_match_python_fnmatch)
{
	const uint64_t seed = zorka_test_seed(0x3117);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	scratch_dir dir;
	ASSERT_TRUE(dir.ok());

	std::vector<std::pair<std::string, std::string>> cases;
	std::string in;
	for (int i = 0; i < 2000; i++) {
		std::string p, s;
		for (size_t n = rng() % 7; n; n--)
			p += "ab*?"[rng() % 4];
		for (size_t n = rng() % 8; n; n--)
			s += "ab"[rng() % 2];
		cases.emplace_back(p, s);
		in += p + "|" + s + "\n";
	}
	dir.write("in", in);
	int status;
	std::string out = run_command("python3 -c 'import sys, fnmatch\n"
				      "for l in open(sys.argv[1]):\n"
				      "    p, s = l.rstrip(\"\\n\").split(\"|\"); print(int(fnmatch.fnmatchcase(s, p)))' " +
					      dir.file("in"),
				      &status);
	ASSERT_EQ(status, 0);
	std::istringstream lines(out);
	for (const auto &c : cases) {
		int want;
		lines >> want;
		EXPECT_EQ(zorka::match_wildcard(c.first.c_str(), c.second.c_str()), (bool)want)
			<< "pattern '" << c.first << "' string '" << c.second << "'";
	}
}

// Lists of values and ranges written out as text; get_options must store the
// expanded values up to the array's room and count exactly those.
TEST(parser, get_options_expands_generated_lists)
{
	const uint64_t seed = zorka_test_seed(0x0971);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);

	for (int round = 0; round < 2000; round++) {
		std::string text;
		std::vector<int> values;
		for (size_t items = 1 + rng() % 5; items; items--) {
			int lo = (int)(rng() % 40) - 10;
			if (!text.empty())
				text += ',';
			text += std::to_string(lo);
			if (rng() % 3 == 0) {
				int hi = lo + (int)(rng() % 6);
				text += "-" + std::to_string(hi);
				for (int x = lo; x <= hi; x++)
					values.push_back(x);
			} else {
				values.push_back(lo);
			}
		}
		const int nints = 1 + (int)(rng() % 12);
		std::vector<int> ints(nints + 1, 0x5a5a5a5a); // one guard element
		zorka::get_options(text.c_str(), nints, ints.data());

		const size_t room = std::min(values.size(), (size_t)nints - 1);
		ASSERT_EQ(ints[0], (int)room) << text << " into " << nints;
		for (size_t i = 0; i < room; i++)
			ASSERT_EQ(ints[i + 1], values[i]) << text << " into " << nints << " at " << i;
		ASSERT_EQ(ints[nints], 0x5a5a5a5a) << text;

		int count;
		zorka::get_options(text.c_str(), 0, &count);
		ASSERT_EQ(count, (int)values.size()) << text;
	}
}

TEST(parser, memparse_generated_sizes)
{
	const uint64_t seed = zorka_test_seed(0x3e3);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	static const char suffix[] = "kKmMgGtTpPeE";
	for (int i = 0; i < 2000; i++) {
		uint64_t v = rng() % 100000;
		int k = (int)(rng() % 13);
		const bool hex = rng() % 2;
		if (hex && k >= 10 && k < 12) // 'e' would be a hex digit
			k = 12;
		std::string text = (!hex ? std::to_string(v) : "0x" + [&] {
			char b[24];
			snprintf(b, sizeof(b), "%llx", (unsigned long long)v);
			return std::string(b);
		}());
		uint64_t want = v;
		if (k < 12) {
			text += suffix[k];
			want <<= 10 * (k / 2 + 1);
		}
		text += "rest";
		char *end;
		ASSERT_EQ(zorka::memparse(text.c_str(), &end), want) << text;
		ASSERT_STREQ(end, "rest") << text;
	}
}
