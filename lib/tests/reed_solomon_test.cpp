// Reed-Solomon round trips on random blocks over several codes: errors
// and erasures up to the code's capacity are corrected, in place or
// reported, and one error beyond it is never taken for the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "host_test.h"

#include <zorka/ktest_case.h>

#include "reed_solomon_cases.h"
#include "test_seed.h"

using namespace zorka;

namespace {

struct code {
	int symsize, gfpoly, fcr, prim, nroots;
};

// GF(2^8) with fcr 0 and 1; a prim/fcr pair as deep-space links use; a
// small field where shortened blocks are short.
const code codes[] = {
	{8, 0x11d, 0, 1, 16},
	{8, 0x11d, 1, 1, 32},
	{8, 0x187, 112, 11, 32},
	{6, 0x43, 3, 1, 8},
};

struct word {
	std::vector<u8> data;
	std::vector<u16> par;
	bool operator==(const word &o) const { return data == o.data && par == o.par; }
};

// Distinct random positions in the data + parity block.
std::vector<int> positions(std::mt19937_64 &rng, int n, int count)
{
	std::vector<int> all(n);
	for (int i = 0; i < n; i++)
		all[i] = i;
	std::shuffle(all.begin(), all.end(), rng);
	all.resize(count);
	return all;
}

// Flips position p of the block by a non-zero value within the symbol.
void corrupt(word &w, int p, u16 msk, std::mt19937_64 &rng)
{
	int len = (int)w.data.size();
	if (p < len) {
		u8 v = (u8)(rng() % std::min<int>(msk, 255) + 1);
		w.data[p] ^= v;
	} else {
		w.par[p - len] ^= (u16)(rng() % msk + 1);
	}
}

} // namespace

TEST(reed_solomon_random, round_trips_up_to_capacity_and_one_beyond)
{
	const uint64_t seed = zorka_test_seed(0x45);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);

	for (const code &c : codes) {
		SCOPED_TRACE("symsize " + std::to_string(c.symsize) + " nroots " + std::to_string(c.nroots));
		rs_control *rs = init_rs_gfp(c.symsize, c.gfpoly, c.fcr, c.prim, c.nroots, GFP_KERNEL);
		ASSERT_NE(rs, nullptr);
		const int nn = (1 << c.symsize) - 1;
		const u16 msk = (u16)nn;
		int refused = 0, beyond = 0;

		for (int round = 0; round < 300; round++) {
			int len = 1 + (int)(rng() % (nn - c.nroots));
			u16 invmsk = round % 3 == 0 ? (u16)(rng() & msk) : 0;
			word clean;
			clean.data.resize(len);
			for (auto &d : clean.data)
				d = (u8)(rng() & std::min<int>(msk, 255));
			clean.par.assign(c.nroots, 0);
			ASSERT_EQ(encode_rs8(rs, clean.data.data(), len, clean.par.data(), invmsk), 0);

			// e errors and E erasures with 2e + E <= nroots.
			int eras = (int)(rng() % (c.nroots + 1));
			int errs = (int)(rng() % ((c.nroots - eras) / 2 + 1));
			int n = len + c.nroots;
			if (eras + errs > n)
				continue;
			auto pos = positions(rng, n, eras + errs);
			word w = clean;
			for (int p : pos)
				corrupt(w, p, msk, rng);
			std::vector<int> eras_pos(pos.begin(), pos.begin() + eras);
			eras_pos.resize(c.nroots + 1);

			// Reported corrections, data untouched.
			word rep = w;
			std::vector<u16> corr(c.nroots + 1);
			std::vector<int> where = eras_pos;
			int got = decode_rs8(rs, rep.data.data(), rep.par.data(), len, nullptr, eras,
					     where.data(), invmsk, corr.data());
			ASSERT_EQ(got, errs + eras) << "round " << round;
			ASSERT_TRUE(rep == w);
			for (int i = 0; i < got; i++) {
				if (where[i] < len)
					rep.data[where[i]] ^= (u8)corr[i];
				else
					rep.par[where[i] - len] ^= corr[i];
			}
			ASSERT_TRUE(rep == clean) << "round " << round;

			// Corrections applied in place.
			ASSERT_EQ(decode_rs8(rs, w.data.data(), w.par.data(), len, nullptr, eras,
					     eras_pos.data(), invmsk, nullptr),
				  errs + eras);
			ASSERT_TRUE(w == clean) << "round " << round;

			// One error more than the code can correct.
			int over = c.nroots / 2 + 1;
			if (over > n)
				continue;
			beyond++;
			word o = clean;
			for (int p : positions(rng, n, over))
				corrupt(o, p, msk, rng);
			word before = o;
			int r = decode_rs8(rs, o.data.data(), o.par.data(), len, nullptr, 0, nullptr,
					   invmsk, nullptr);
			ASSERT_FALSE(o == clean) << "round " << round;
			if (r == -EBADMSG) {
				refused++;
				ASSERT_TRUE(o == before);
			} else {
				// Taken for another codeword: it must be one.
				ASSERT_GE(r, 0);
				ASSERT_EQ(decode_rs8(rs, o.data.data(), o.par.data(), len, nullptr, 0,
						     nullptr, invmsk, nullptr),
					  0);
			}
		}
		// Miscorrection beyond capacity is the rare case.
		EXPECT_GT(refused, beyond / 2);
		free_rs(rs);
	}
}

// A field given by a function instead of a polynomial: the same code as
// the polynomial gives.
TEST(reed_solomon_random, non_canonical_field_matches_polynomial)
{
	auto mul_alpha = [](int x) {
		if (x == 0)
			return 1;
		x <<= 1;
		if (x & 0x100)
			x ^= 0x11d;
		return x & 0xff;
	};
	rs_control *f = init_rs_non_canonical(8, +mul_alpha, 0, 1, 16);
	rs_control *p = init_rs_gfp(8, 0x11d, 0, 1, 16, GFP_KERNEL);
	ASSERT_NE(f, nullptr);
	ASSERT_NE(p, nullptr);
	EXPECT_NE(f->codec, p->codec);
	rs_cases::block a, b;
	rs_cases::make_block(f, &a, 3);
	rs_cases::make_block(p, &b, 3);
	EXPECT_EQ(__builtin_memcmp(a.par, b.par, sizeof(a.par)), 0);
	free_rs(f);
	free_rs(p);
}
