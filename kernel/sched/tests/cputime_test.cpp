// The load average's fixed-point steps and the precise user/system split.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "host_test.h"

#include <zorka/sched/cputime.h>
#include <zorka/sched/loadavg.h>

using namespace zorka;

namespace {

TEST(loadavg, steady_count_converges_and_rounds_up_to_target)
{
	for (unsigned long e : {EXP_1, EXP_5, EXP_15}) {
		unsigned long a = 0;
		for (int i = 0; i < 5000; i++)
			a = calc_load(a, e, FIXED_1);
		EXPECT_EQ(a, FIXED_1) << e;
		for (int i = 0; i < 5000; i++)
			a = calc_load(a, e, 0);
		EXPECT_EQ(a, 0u) << e;
	}
	// The factors are e^(-5/60), e^(-5/300), e^(-5/900).
	EXPECT_NEAR(EXP_1, 2048 * std::exp(-5.0 / 60), 1);
	EXPECT_NEAR(EXP_5, 2048 * std::exp(-5.0 / 300), 1);
	EXPECT_NEAR(EXP_15, 2048 * std::exp(-5.0 / 900), 1);
}

TEST(loadavg, n_steps_at_once_match_n_single_steps)
{
	for (unsigned long e : {EXP_1, EXP_5, EXP_15}) {
		for (unsigned n : {1u, 2u, 6u, 12u, 100u}) {
			unsigned long one = 3 * FIXED_1, many;
			for (unsigned i = 0; i < n; i++)
				one = calc_load(one, e, 0);
			many = calc_load_n(3 * FIXED_1, e, 0, n);
			// Both round at every step (and e^n at every squaring):
			// the error grows with n.
			double exact = 3 * FIXED_1 * std::pow(e / 2048.0, n);
			double tol = 2 + exact * 0.0003 * n;
			EXPECT_NEAR((double)one, exact, tol) << e << " " << n;
			EXPECT_NEAR((double)many, exact, tol) << e << " " << n;
		}
	}
	EXPECT_EQ(calc_load_n(1000, EXP_1, 0, 0), 1000u);
}

TEST(cputime, scale_stime_is_exact_for_any_magnitude)
{
	std::mt19937_64 rng(3);
	for (int i = 0; i < 3000; i++) {
		u64 s = rng() >> (rng() % 64), u = rng() >> (rng() % 64);
		u64 total = s + u;
		if (!total || total < s)
			continue;
		u64 rtime = rng() >> (rng() % 64);
		u64 got = scale_stime(s, rtime, total);
		unsigned __int128 p = (unsigned __int128)s * rtime;
		EXPECT_EQ(got, (u64)(p / total)) << s << " " << rtime << " " << total;
	}
}

TEST(cputime, adjusted_times_sum_to_runtime_and_never_decrease)
{
	prev_cputime prev{};
	task_cputime t{};
	u64 ut, st;

	// No system ticks at all: the run time is user time.
	t = {0, 4000000, 10000000};
	cputime_adjust(&t, &prev, &ut, &st);
	EXPECT_EQ(ut, 10000000u);
	EXPECT_EQ(st, 0u);

	std::mt19937_64 rng(1);
	u64 last_u = ut, last_s = st;
	for (int i = 0; i < 2000; i++) {
		// Tick samples in changing ratios; rtime mostly grows but may
		// step back.
		t.stime += rng() % 3 * 4000000;
		t.utime += rng() % 3 * 4000000;
		if (rng() % 10)
			t.sum_exec_runtime += rng() % 12000000;
		else
			t.sum_exec_runtime -= std::min<u64>(t.sum_exec_runtime, rng() % 1000000);
		cputime_adjust(&t, &prev, &ut, &st);
		ASSERT_GE(ut, last_u);
		ASSERT_GE(st, last_s);
		if (t.sum_exec_runtime > last_u + last_s)
			ASSERT_EQ(ut + st, t.sum_exec_runtime);
		last_u = ut;
		last_s = st;
	}
}

} // namespace
