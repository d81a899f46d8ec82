// SHA-1 against Python's hashlib on random messages (padded here, as
// callers do), and SipHash-2-4 and the 64-bit SipHash-1-3 against OpenSSL's
// SIPHASH MAC: the 64 published vectors and random keys and messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/ktest_case.h>

#include "hash_cases.h"
#include "host_oracle.h"
#include "test_seed.h"

using namespace zorka;

namespace {

std::string hex(const u8 *p, size_t n)
{
	std::string s;
	char b[3];
	for (size_t i = 0; i < n; i++) {
		snprintf(b, sizeof(b), "%02x", p[i]);
		s += b;
	}
	return s;
}

std::string sha1_of(const std::string &msg)
{
	std::string m = msg;
	u64 bits = (u64)msg.size() * 8;
	m += (char)0x80;
	while (m.size() % 64 != 56)
		m += '\0';
	for (int i = 7; i >= 0; i--)
		m += (char)(bits >> (8 * i));

	u32 digest[SHA1_DIGEST_WORDS], ws[SHA1_WORKSPACE_WORDS];
	sha1_init(digest);
	for (size_t off = 0; off < m.size(); off += 64)
		sha1_transform(digest, m.data() + off, ws);
	char out[41];
	for (int i = 0; i < 5; i++)
		snprintf(out + 8 * i, 9, "%08x", digest[i]);
	return out;
}

// OpenSSL's SipHash MAC of each file, in order: its 8 bytes, as hex.
std::vector<std::string> openssl_siphash(const scratch_dir &dir, const std::string &key_hex,
					 const std::vector<std::string> &msgs, int c, int d)
{
	std::string cmd = "cd '" + dir.path() + "' && for f in $(ls m* | sort -t_ -k2 -n); do "
			  "openssl mac -macopt hexkey:" + key_hex +
			  " -macopt size:8 -macopt c-rounds:" + std::to_string(c) +
			  " -macopt d-rounds:" + std::to_string(d) + " -in $f SIPHASH; done";
	for (size_t i = 0; i < msgs.size(); i++)
		dir.write("m_" + std::to_string(i), msgs[i]);
	int status;
	std::istringstream out(run_command(cmd, &status));
	std::vector<std::string> r;
	for (std::string line; std::getline(out, line);) {
		for (auto &ch : line)
			ch = (char)tolower(ch);
		r.push_back(line);
	}
	EXPECT_EQ(status, 0);
	return r;
}

std::string le_hex(u64 v)
{
	u8 b[8];
	for (int i = 0; i < 8; i++)
		b[i] = (u8)(v >> (8 * i));
	return hex(b, 8);
}

} // namespace

TEST(hash_oracle, sha1_matches_hashlib)
{
	const uint64_t seed = zorka_test_seed(0x5a1);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	scratch_dir dir;
	ASSERT_TRUE(dir.ok());

	// Lengths around the padding boundaries, then random ones.
	std::vector<size_t> lens = {0, 1, 55, 56, 63, 64, 65, 119, 120, 128};
	for (int i = 0; i < 40; i++)
		lens.push_back(rng() % 1000);
	std::vector<std::string> msgs;
	std::string script = "import hashlib\n";
	for (size_t i = 0; i < lens.size(); i++) {
		std::string m;
		for (size_t k = 0; k < lens[i]; k++)
			m += (char)rng();
		msgs.push_back(m);
		dir.write("m" + std::to_string(i), m);
		script += "print(hashlib.sha1(open('" + dir.file("m" + std::to_string(i)) +
			  "','rb').read()).hexdigest())\n";
	}
	dir.write("t.py", script);
	int status;
	std::istringstream out(run_command("python3 '" + dir.file("t.py") + "'", &status));
	ASSERT_EQ(status, 0);
	for (size_t i = 0; i < msgs.size(); i++) {
		std::string expect;
		std::getline(out, expect);
		EXPECT_EQ(sha1_of(msgs[i]), expect) << "length " << msgs[i].size();
	}
}

TEST(hash_oracle, siphash_all_published_vectors_match_openssl)
{
	scratch_dir dir;
	ASSERT_TRUE(dir.ok());
	std::vector<std::string> msgs;
	for (int len = 0; len < 64; len++) {
		std::string m;
		for (int i = 0; i < len; i++)
			m += (char)i;
		msgs.push_back(m);
	}
	auto want = openssl_siphash(dir, "000102030405060708090a0b0c0d0e0f", msgs, 2, 4);
	ASSERT_EQ(want.size(), msgs.size());
	for (size_t i = 0; i < msgs.size(); i++)
		EXPECT_EQ(le_hex(__siphash_unaligned(msgs[i].data(), msgs[i].size(),
						     &hash_cases::vector_key)),
			  want[i])
			<< "length " << i;
}

// Random keys, lengths and alignments; the half variant as SipHash-1-3
// truncated to 32 bits.
TEST(hash_oracle, siphash_and_hsiphash_random_match_openssl)
{
	const uint64_t seed = zorka_test_seed(0x51b4a54);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);

	for (int round = 0; round < 3; round++) {
		scratch_dir dir;
		ASSERT_TRUE(dir.ok());
		u8 kb[16];
		for (auto &b : kb)
			b = (u8)rng();
		siphash_key_t key = {{hash_cases::le64(kb), hash_cases::le64(kb + 8)}};
		hsiphash_key_t hkey = {{key.key[0], key.key[1]}};

		std::vector<std::string> msgs;
		for (int i = 0; i < 30; i++) {
			std::string m;
			size_t n = rng() % 200;
			for (size_t k = 0; k < n; k++)
				m += (char)rng();
			msgs.push_back(m);
		}
		auto full = openssl_siphash(dir, hex(kb, 16), msgs, 2, 4);
		auto half = openssl_siphash(dir, hex(kb, 16), msgs, 1, 3);
		ASSERT_EQ(full.size(), msgs.size());
		ASSERT_EQ(half.size(), msgs.size());
		for (size_t i = 0; i < msgs.size(); i++) {
			std::vector<u8> buf(msgs[i].size() + 8);
			size_t off = rng() % 8;
			__builtin_memcpy(buf.data() + off, msgs[i].data(), msgs[i].size());
			EXPECT_EQ(le_hex(__siphash_unaligned(buf.data() + off, msgs[i].size(), &key)),
				  full[i]);
			u64 h = __hsiphash_unaligned(buf.data() + off, msgs[i].size(), &hkey);
			EXPECT_EQ(le_hex(h).substr(0, 8), half[i].substr(0, 8));
		}
	}
}
