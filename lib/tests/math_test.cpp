// Integer math helpers on random inputs against 128-bit reference
// arithmetic, brute force and the C++ library.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "host_test.h"

#include <zorka/ktest_case.h>

#include "math_cases.h"
#include "test_seed.h"

using namespace zorka;
using u128 = unsigned __int128;

namespace {

// A value of random bit length, so small, huge and near-power-of-two
// operands all come up.
u64 rand_bits(std::mt19937_64 &rng)
{
	unsigned int bits = rng() % 65;
	u64 v = bits == 64 ? rng() : rng() & ((1ULL << bits) - 1);
	switch (rng() % 8) {
	case 0:
		return v | (1ULL << 63);
	case 1:
		return bits ? (1ULL << (bits - 1)) : 0;
	case 2:
		return bits ? (1ULL << (bits - 1)) - 1 : 0;
	default:
		return v;
	}
}

} // namespace

TEST(math_random, mul_u64_u64_div_u64_against_u128)
{
	const uint64_t seed = zorka_test_seed(0xd1f64);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	int fitting = 0;
	for (int i = 0; i < 2000000; i++) {
		u64 a = rand_bits(rng), b = rand_bits(rng), c = rand_bits(rng);
		if (!c)
			continue;
		u128 q = (u128)a * b / c;
		fitting += (q >> 64) == 0;
		ASSERT_EQ(mul_u64_u64_div_u64(a, b, c), (u64)q) << a << " * " << b << " / " << c;
	}
	EXPECT_GT(fitting, 100000);
}

TEST(math_random, division_gcd_pow_sqrt_against_references)
{
	const uint64_t seed = zorka_test_seed(0x6cd);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	for (int i = 0; i < 200000; i++) {
		u64 a = rand_bits(rng), b = rand_bits(rng);

		ASSERT_EQ(gcd(a, b), std::gcd(a, b)) << a << " " << b;
		u64 g = std::gcd(a, b);
		if (a && b && !((u128)(a / g) * b >> 64))
			ASSERT_EQ(lcm(a, b), a / g * b);

		unsigned int e = rng() % 70;
		u128 p = 1;
		for (unsigned int k = 0; k < e; k++)
			p = (u64)p * (u128)(u64)a; // low 64 bits, step by step
		ASSERT_EQ(int_pow(a, e), (u64)p) << a << "^" << e;

		u64 s = int_sqrt(a);
		ASSERT_LE((u128)s * s, (u128)a);
		ASSERT_GT((u128)(s + 1) * (s + 1), (u128)a) << a;

		u32 d = (u32)(rng() % 1000 + 1);
		u64 small = rng() % (20ULL * d);
		u64 rem;
		ASSERT_EQ(iter_div_u64_rem(small, d, &rem), small / d);
		ASSERT_EQ(rem, small % d);
	}
}

TEST(math_random, reciprocals_divide_exactly)
{
	const uint64_t seed = zorka_test_seed(0x4ec);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	for (int i = 0; i < 20000; i++) {
		u32 d = (u32)rand_bits(rng);
		if (!d)
			continue;
		struct reciprocal_value r = reciprocal_value(d);
		for (int k = 0; k < 50; k++) {
			u32 a = (u32)rand_bits(rng);
			ASSERT_EQ(reciprocal_divide(a, r), a / d) << a << " / " << d;
		}
		if (d > 0x80000000U)
			continue;
		// The advanced multiplier: a / d = (a * m') >> (32 + sh) for
		// every prec-bit a, m' being m with its 33rd bit when wide.
		u8 prec = (u8)(rng() % 32 + 1);
		struct reciprocal_value_adv ra = reciprocal_value_adv(d, prec);
		ASSERT_EQ(ra.exp, d == 1 ? 0 : 64 - __builtin_clzll(d - 1));
		u128 m = ra.m + (ra.is_wide_m ? (u128)1 << 32 : 0);
		for (int k = 0; k < 50; k++) {
			u64 a = rng() & ((1ULL << prec) - 1);
			ASSERT_EQ((u64)((a * m) >> (32 + ra.sh)), a / d) << a << " / " << d << " prec " << (int)prec;
		}
	}
}

TEST(math_random, reciprocal_value_adv_refuses_large_divisors)
{
	zorka_test::expect_warnings w;
	struct reciprocal_value_adv ra = reciprocal_value_adv(0x80000001U, 32);
	EXPECT_EQ(w.count(), 1);
	EXPECT_EQ(ra.exp, 32);
	EXPECT_NE(zorka_test::klog().find("ceil(log2(0x80000001)) == 32, reciprocal_value_adv doesn't support such divisor"),
		  std::string::npos);
}

// The result is a fraction within the limits that no other such fraction
// beats, found by trying every denominator.
TEST(math_random, rational_approximation_is_best_within_limits)
{
	const uint64_t seed = zorka_test_seed(0x4a7);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	for (int i = 0; i < 3000; i++) {
		u64 gn = rng() % 100000 + 1, gd = rng() % 100000 + 1;
		u64 mn = rng() % 300 + 1, md = rng() % 300 + 1;
		unsigned long n, d;
		rational_best_approximation(gn, gd, mn, md, &n, &d);
		ASSERT_LE(n, mn);
		ASSERT_LE(d, md);
		ASSERT_GT(d, 0u);
		// |n/d - gn/gd| scaled by d * gd * q, compared exactly.
		for (u64 q = 1; q <= md; q++) {
			u64 p = std::min<u64>((gn * q + gd / 2) / gd, mn);
			for (u64 pp : {p, p ? p - 1 : 0, std::min<u64>(p + 1, mn)}) {
				__int128 mine = (__int128)n * gd - (__int128)gn * d;
				__int128 other = (__int128)pp * gd - (__int128)gn * q;
				if (mine < 0)
					mine = -mine;
				if (other < 0)
					other = -other;
				ASSERT_LE(mine * q, other * d)
					<< gn << "/" << gd << " limits " << mn << "," << md << ": got " << n
					<< "/" << d << ", " << pp << "/" << q << " is closer";
			}
		}
	}
}
