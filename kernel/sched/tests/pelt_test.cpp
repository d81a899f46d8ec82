// Load-tracking decay and accumulation against a floating-point model that
// advances one 1024 ns unit at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "host_test.h"

#include "kernel/sched/pelt.h"

using namespace zorka;

namespace {

struct avg {
	u64 last_update_time;
	u64 load_sum;
	u64 runnable_sum;
	u32 util_sum;
	u32 period_contrib;
	unsigned long load_avg;
	unsigned long runnable_avg;
	unsigned long util_avg;
};

const long double y = std::pow(0.5L, 1.0L / 32);

TEST(pelt, decay_table_is_truncated_powers_of_y)
{
	for (u32 n = 0; n < LOAD_AVG_PERIOD; n++) {
		long double exact = 4294967295.0L * std::pow(0.5L, n / 32.0L);
		EXPECT_EQ(runnable_avg_yN_inv[n], (u32)std::floor(exact)) << n;
	}
	EXPECT_EQ(runnable_avg_yN_inv[1], 4202935002u);
	EXPECT_EQ(runnable_avg_yN_inv[16], 3037000499u);
	EXPECT_EQ(runnable_avg_yN_inv[31], 2194507416u);
}

TEST(pelt, decay_load_matches_y_to_the_n)
{
	const u64 vals[] = {1024, 47742, 1ULL << 40, 123456789};
	const u64 periods[] = {0, 1, 7, 31, 32, 33, 64, 100, 500, 2000, 2016};
	for (u64 v : vals) {
		for (u64 n : periods) {
			long double exact = v * std::pow(y, (long double)n);
			u64 got = decay_load(v, n);
			// Truncation: never above the exact value, and off by at
			// most a part in 2^31 plus the lost low bits.
			EXPECT_LE(got, exact + 1) << v << " " << n;
			EXPECT_GE(got + 2 + exact * 1e-9, exact) << v << " " << n;
		}
	}
	// Exactly 32 periods halve, and beyond 63 half-lives nothing is left.
	EXPECT_EQ(decay_load(1 << 20, 32), (1u << 19) - 1);
	EXPECT_EQ(decay_load(~0ULL, 2017), 0u);
	EXPECT_NE(decay_load(~0ULL, 2015), 0u);
}

TEST(pelt, series_maximum_is_load_avg_max)
{
	// The integer recurrence the constant comes from: s = s*y + 1024.
	u64 s = 0;
	for (int i = 0; i < 4000; i++)
		s = decay_load(s, 1) + 1024;
	EXPECT_EQ(s, LOAD_AVG_MAX);
	long double exact = 1024 / (1 - y);
	EXPECT_NEAR((double)LOAD_AVG_MAX, (double)exact, exact * 0.001);
}

// Unit by unit: each 1024 ns unit adds its input, every period boundary
// multiplies everything by y.
struct model {
	long double load = 0, runnable = 0, util = 0;
	u64 unit = 0; // units since time 0

	void advance(u64 units, int load_in, int runnable_in, int running_in)
	{
		for (u64 i = 0; i < units; i++) {
			unit++;
			if (unit % 1024 == 0) {
				load *= y;
				runnable *= y;
				util *= y;
			}
			load += load_in;
			runnable += runnable_in * 1024.0L;
			util += running_in * 1024.0L;
		}
	}
};

TEST(pelt, random_updates_follow_the_unit_model)
{
	std::mt19937_64 rng(8);
	avg sa{};
	model m;
	u64 now = 0;
	long double max_err = 0;
	for (int step = 0; step < 3000; step++) {
		// Updates between sub-unit and many-period gaps.
		u64 gap = rng() % 4 == 0 ? rng() % (1 << 22) : rng() % 4096 * 256;
		int load = rng() % 3 != 0;
		int running = load && rng() % 2;
		// The model takes whole units: the sums only advance in them.
		u64 before = sa.last_update_time;
		now += gap;
		___update_load_sum(now, &sa, load, load, running);
		m.advance((sa.last_update_time - before) >> 10, load, load, running);
		// Every update truncates the decayed sums and the segment
		// sums: a few units each, fading with the signal.
		long double tol = 64;
		max_err = std::max(max_err, std::fabs((long double)sa.load_sum - m.load));
		ASSERT_NEAR((double)sa.load_sum, (double)m.load, (double)tol) << step;
		ASSERT_NEAR((double)sa.runnable_sum, (double)m.runnable, (double)(tol * 1024)) << step;
		ASSERT_NEAR((double)sa.util_sum, (double)m.util, (double)(tol * 1024)) << step;
		ASSERT_EQ(sa.period_contrib, m.unit % 1024);
	}
	// The model is no looser than it needs to be.
	EXPECT_GT(max_err, 0);
}

TEST(pelt, always_running_converges_to_full_scale_and_no_further)
{
	avg sa{};
	u64 now = 0;
	unsigned long max_util = 0;
	for (int i = 0; i < 20000; i++) {
		now += 1000 + i % 977 * 333;
		if (___update_load_sum(now, &sa, 1, 1, 1))
			___update_load_avg(&sa, 1024);
		max_util = std::max(max_util, sa.util_avg);
		ASSERT_LE(sa.load_sum, LOAD_AVG_MAX);
	}
	EXPECT_LE(max_util, 1024u);
	EXPECT_GE(sa.util_avg, 1023u);
	EXPECT_GE(sa.load_avg, 1023u);
	EXPECT_LE(sa.load_avg, 1024u);

	// 32 idle periods later, half of it is left.
	u32 before = sa.util_sum;
	u64 start = sa.last_update_time - sa.period_contrib * 1024ULL;
	___update_load_sum(start + 32 * 1024 * 1024ULL, &sa, 0, 0, 0);
	EXPECT_NEAR((double)sa.util_sum, before / 2.0, 2.0);
	// And after 2017 periods nothing.
	___update_load_sum(sa.last_update_time + 2017 * 1024 * 1024ULL, &sa, 0, 0, 0);
	___update_load_avg(&sa, 1024);
	EXPECT_EQ(sa.util_sum, 0u);
	EXPECT_EQ(sa.load_sum, 0u);
}

TEST(pelt, clock_going_backwards_resets_without_accumulating)
{
	avg sa{};
	sa.last_update_time = 10 << 20;
	sa.load_sum = 5000;
	EXPECT_EQ(___update_load_sum(5 << 20, &sa, 1, 1, 1), 0);
	EXPECT_EQ(sa.last_update_time, 5u << 20);
	EXPECT_EQ(sa.load_sum, 5000u);
	// Under one unit: nothing moves, not even the time stamp.
	EXPECT_EQ(___update_load_sum((5 << 20) + 1023, &sa, 1, 1, 1), 0);
	EXPECT_EQ(sa.last_update_time, 5u << 20);
}

} // namespace
