// UUID parsing against Python's uuid module: random identifiers in text
// (mixed case) must parse to the bytes Python gives, in both byte orders, and
// generated ones must read back in Python as version 4, RFC 4122 variant.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/ktest_case.h>

#include "host_oracle.h"
#include "test_seed.h"
#include "uuid_cases.h"

#include <zorka/prandom.h>

namespace {

// The generator behind random UUIDs is seeded by a core initcall in the
// kernel; here nothing runs initcalls.
const int prandom_seeded = zorka::prandom_init_early();

std::string hex(const zorka::u8 *b)
{
	static const char d[] = "0123456789abcdef";
	std::string s;
	for (int i = 0; i < 16; i++) {
		s += d[b[i] >> 4];
		s += d[b[i] & 15];
	}
	return s;
}

} // namespace

TEST(uuid, parse_matches_python)
{
	const uint64_t seed = zorka_test_seed(0x0d15ea5e);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	scratch_dir dir;
	ASSERT_TRUE(dir.ok());

	std::vector<std::string> texts;
	std::string in;
	for (int i = 0; i < 200; i++) {
		char t[37];
		for (int k = 0; k < 36; k++) {
			if (k == 8 || k == 13 || k == 18 || k == 23) {
				t[k] = '-';
				continue;
			}
			int v = (int)(rng() % 16);
			t[k] = "0123456789abcdef"[v];
			if (rng() % 2)
				t[k] = (char)toupper(t[k]);
		}
		t[36] = 0;
		texts.push_back(t);
		in += std::string(t) + "\n";
	}
	dir.write("in", in);
	int status;
	std::string out = run_command(
		"python3 -c 'import sys, uuid\n"
		"for l in open(sys.argv[1]):\n"
		"    u = uuid.UUID(l.strip()); print(u.bytes.hex(), u.bytes_le.hex())' " + dir.file("in"),
		&status);
	ASSERT_EQ(status, 0);

	std::istringstream lines(out);
	for (const auto &t : texts) {
		std::string want_uuid, want_guid;
		lines >> want_uuid >> want_guid;
		zorka::uuid_t u;
		zorka::guid_t g;
		ASSERT_EQ(zorka::uuid_parse(t.c_str(), &u), 0) << t;
		ASSERT_EQ(zorka::guid_parse(t.c_str(), &g), 0) << t;
		EXPECT_EQ(hex(u.b), want_uuid) << t;
		EXPECT_EQ(hex(g.b), want_guid) << t;
	}
}

TEST(uuid, generated_ids_are_version_4_for_python)
{
	scratch_dir dir;
	ASSERT_TRUE(dir.ok());
	std::string in;
	for (int i = 0; i < 32; i++) {
		zorka::uuid_t u;
		zorka::uuid_gen(&u);
		in += hex(u.b) + "\n";
	}
	dir.write("in", in);
	int status;
	std::string out = run_command(
		"python3 -c 'import sys, uuid\n"
		"for l in open(sys.argv[1]):\n"
		"    u = uuid.UUID(hex=l.strip()); print(u.version, u.variant == uuid.RFC_4122)' " +
			dir.file("in"),
		&status);
	ASSERT_EQ(status, 0);
	std::string expect;
	for (int i = 0; i < 32; i++)
		expect += "4 True\n";
	EXPECT_EQ(out, expect);
}
