// CRCs and xxHash over random buffers against independent oracles: Python's
// zlib.crc32 (CRC-32) and binascii.crc_hqx (CRC-CCITT MSB first), xxhsum
// (xxHash32 and xxHash64, seed 0), and plain bit-at-a-time references here
// for the variants neither tool has.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/ktest_case.h>

#include "crc_cases.h"
#include "host_oracle.h"
#include "linear_range_cases.h"
#include "test_seed.h"

namespace {

// Bit-at-a-time CRCs straight from the polynomial definitions.
uint32_t ref_reflected(uint32_t crc, const std::string &s, uint32_t poly)
{
	for (unsigned char c : s) {
		crc ^= c;
		for (int b = 0; b < 8; b++)
			crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
	}
	return crc;
}

uint32_t ref_crc32_be(uint32_t crc, const std::string &s)
{
	for (unsigned char c : s) {
		crc ^= (uint32_t)c << 24;
		for (int b = 0; b < 8; b++)
			crc = (crc << 1) ^ ((crc & 0x80000000u) ? 0x04c11db7u : 0);
	}
	return crc;
}

struct fixture {
	scratch_dir dir;
	std::vector<std::string> bufs;
};

void make_buffers(fixture &f, uint64_t seed)
{
	std::mt19937_64 rng(seed);
	for (int i = 0; i < 60; i++) {
		// Short, around the 8/16/32-byte steps, and a few kilobytes.
		size_t len = i < 40 ? (size_t)i : rng() % 5000;
		std::string b(len, '\0');
		for (auto &c : b)
			c = (char)rng();
		f.bufs.push_back(b);
		f.dir.write("b" + std::to_string(i), b);
	}
}

const zorka::u8 *bytes(const std::string &s)
{
	return (const zorka::u8 *)s.data();
}

} // namespace

TEST(crc, random_buffers_match_python_and_references)
{
	const uint64_t seed = zorka_test_seed(0xc4c32);
	ZORKA_SEED_TRACE(seed);
	fixture f;
	ASSERT_TRUE(f.dir.ok());
	make_buffers(f, seed);

	int status;
	std::string out = run_command(
		"python3 -c 'import sys, zlib, binascii\n"
		"for i in range(int(sys.argv[2])):\n"
		"    d = open(sys.argv[1] + \"/b\" + str(i), \"rb\").read()\n"
		"    print(zlib.crc32(d), binascii.crc_hqx(d, 0xffff))' " +
			f.dir.path() + " " + std::to_string(f.bufs.size()),
		&status);
	ASSERT_EQ(status, 0);
	std::istringstream in(out);
	for (size_t i = 0; i < f.bufs.size(); i++) {
		SCOPED_TRACE("buffer " + std::to_string(i) + ", length " + std::to_string(f.bufs[i].size()));
		const std::string &b = f.bufs[i];
		uint32_t want32;
		unsigned int want_hqx;
		in >> want32 >> want_hqx;
		EXPECT_EQ(zorka::crc32_le(~0U, bytes(b), b.size()) ^ ~0U, want32);
		EXPECT_EQ(zorka::crc_ccitt_false(0xffff, bytes(b), b.size()), want_hqx);

		EXPECT_EQ(zorka::__crc32c_le(~0U, bytes(b), b.size()), ref_reflected(~0U, b, 0x82f63b78));
		EXPECT_EQ(zorka::crc32_be(~0U, bytes(b), b.size()), ref_crc32_be(~0U, b));
		EXPECT_EQ(zorka::crc16(0, bytes(b), b.size()), ref_reflected(0, b, 0xa001));
		EXPECT_EQ(zorka::crc_ccitt(0xffff, bytes(b), b.size()), ref_reflected(0xffff, b, 0x8408));
	}
}

TEST(crc, xxhash_matches_xxhsum)
{
	const uint64_t seed = zorka_test_seed(0x7878);
	ZORKA_SEED_TRACE(seed);
	fixture f;
	ASSERT_TRUE(f.dir.ok());
	make_buffers(f, seed);

	// xxhsum prints "<hash>  <file>" per file.
	auto hashes = [&](const char *algo) {
		int status;
		std::string out = run_command("cd " + f.dir.path() + " && xxhsum " + algo + " b*", &status);
		EXPECT_EQ(status, 0) << "xxhsum (package xxhash) missing?";
		std::map<std::string, std::string> m;
		std::istringstream in(out);
		std::string h, name;
		while (in >> h >> name)
			m[name] = h;
		return m;
	};
	auto h32 = hashes("-H0");
	auto h64 = hashes("-H1");
	ASSERT_EQ(h32.size(), f.bufs.size());
	ASSERT_EQ(h64.size(), f.bufs.size());

	for (size_t i = 0; i < f.bufs.size(); i++) {
		const std::string &b = f.bufs[i];
		const std::string name = "b" + std::to_string(i);
		char got[32];
		snprintf(got, sizeof(got), "%08x", zorka::xxh32(b.data(), b.size(), 0));
		EXPECT_EQ(got, h32[name]) << name;
		snprintf(got, sizeof(got), "%016llx", (unsigned long long)zorka::xxh64(b.data(), b.size(), 0));
		EXPECT_EQ(got, h64[name]) << name;
	}
}
