// Integer math helpers: fixed cases shared by the host test and the
// in-kernel suite (where the 128-by-64 division runs as AArch64 code).
#include <zorka/gcd.h>
#include <zorka/math.h>
#include <zorka/math64.h>
#include <zorka/rational.h>
#include <zorka/reciprocal_div.h>
#include <zorka/win_minmax.h>

// The whole 128-bit product is divided: (2^63, 4, 8) is 2^62, not the 0
// that dropping the operands' low bits would give.
KCASE(math, mul_u64_u64_div_u64_is_exact)
{
	using namespace zorka;
	static const struct {
		u64 a, b, c, q;
	} cases[] = {
		{1ULL << 63, 4, 8, 1ULL << 62},
		{1ULL << 40, 1ULL << 40, 1ULL << 30, 1ULL << 50},
		{~0ULL, 3, 7, 0x6db6db6db6db6db6ULL},
		{~0ULL, ~0ULL, ~0ULL, ~0ULL},
		{~0ULL, 0x8000000000000001ULL, ~0ULL, 0x8000000000000001ULL},
		{0xdeadbeefcafebabeULL, 0x1234567890abcdefULL, 0xfedcba9876543211ULL, 0xfe7d6c7f36b207cULL},
		{12345, 0, 7, 0},
		{7, 5, 1, 35},
	};
	for (const auto &t : cases)
		KEXPECT_EQ(mul_u64_u64_div_u64(t.a, t.b, t.c), t.q);
	// A result that does not fit comes back modulo 2^64.
	KEXPECT_EQ(mul_u64_u64_div_u64(0x123456789abcdef0ULL, 0xfedcba9876543210ULL,
				       0x0fffffffffffffffULL),
		   0x21fa00ad77d74234ULL);
}

KCASE(math, gcd_lcm_pow_sqrt_edges)
{
	using namespace zorka;
	KEXPECT_EQ(gcd(0, 12), 12UL);
	KEXPECT_EQ(gcd(12, 0), 12UL);
	KEXPECT_EQ(gcd(12, 18), 6UL);
	KEXPECT_EQ(gcd(1UL << 40, 3UL << 20), 1UL << 20);
	KEXPECT_EQ(lcm(0, 5), 0UL);
	KEXPECT_EQ(lcm(4, 6), 12UL);
	KEXPECT_EQ(lcm_not_zero(0, 5), 5UL);
	KEXPECT_EQ(lcm_not_zero(5, 0), 5UL);
	KEXPECT_EQ(int_pow(3, 0), 1ULL);
	KEXPECT_EQ(int_pow(3, 40), 12157665459056928801ULL);
	KEXPECT_EQ(int_pow(2, 64), 0ULL);
	KEXPECT_EQ(int_sqrt(0), 0UL);
	KEXPECT_EQ(int_sqrt(15), 3UL);
	KEXPECT_EQ(int_sqrt(16), 4UL);
	KEXPECT_EQ(int_sqrt(~0UL), 0xffffffffUL);
	u64 rem;
	KEXPECT_EQ(iter_div_u64_rem(3000000123ULL, 1000000000U, &rem), 3U);
	KEXPECT_EQ(rem, 123ULL);
}

KCASE(math, reciprocal_values)
{
	using namespace zorka;
	struct reciprocal_value r1 = reciprocal_value(1);
	KEXPECT_EQ(r1.m, 1U);
	KEXPECT_EQ(r1.sh1, 0);
	KEXPECT_EQ(r1.sh2, 0);
	struct reciprocal_value r7 = reciprocal_value(7);
	KEXPECT_EQ(r7.sh1, 1);
	KEXPECT_EQ(r7.sh2, 2);
	static const u32 as[] = {0, 1, 6, 7, 8, 13, 14, 0x7fffffff, 0xfffffffe, 0xffffffff};
	for (u32 a : as)
		KEXPECT_EQ(reciprocal_divide(a, r7), a / 7);
}

KCASE(math, rational_best_approximation_cases)
{
	using namespace zorka;
	unsigned long n, d;
	rational_best_approximation(7, 5, 4, 4, &n, &d);
	KEXPECT_EQ(n, 4UL); // a semi-convergent beats the convergent 3/2
	KEXPECT_EQ(d, 3UL);
	rational_best_approximation(22, 7, 100, 100, &n, &d);
	KEXPECT_EQ(n, 22UL);
	KEXPECT_EQ(d, 7UL);
	rational_best_approximation(31415926, 10000000, 1000, 1000, &n, &d);
	KEXPECT_EQ(n, 355UL);
	KEXPECT_EQ(d, 113UL);
}

KCASE(math, minmax_tracks_the_window)
{
	using namespace zorka;
	minmax m = {};
	// An increasing series: each new value is the maximum.
	for (u32 t = 0; t < 10; t++)
		KEXPECT_EQ(minmax_running_max(&m, 100, t, 10 + t), 10 + t);
	// Lower samples keep the old maximum inside the window...
	KEXPECT_EQ(minmax_running_max(&m, 100, 50, 5), 19U);
	KEXPECT_EQ(minmax_running_max(&m, 100, 90, 4), 19U);
	// ...and it expires once a window has passed since it was seen.
	KEXPECT_LT(minmax_running_max(&m, 100, 130, 3), 19U);
	// Nothing inside the window: the new sample alone.
	KEXPECT_EQ(minmax_running_max(&m, 100, 400, 1), 1U);

	minmax n = {};
	minmax_reset(&n, 0, 50);
	KEXPECT_EQ(minmax_running_min(&n, 10, 1, 60), 50U);
	KEXPECT_EQ(minmax_running_min(&n, 10, 2, 40), 40U);
	KEXPECT_EQ(minmax_running_min(&n, 10, 20, 70), 70U);
	// Time wraps.
	minmax_reset(&n, 0xfffffff0U, 5);
	KEXPECT_EQ(minmax_running_min(&n, 100, 0x10, 9), 5U);
}
