// The fair class's arithmetic: weight tables, weighted time, tunables and
// the period.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "host_test.h"

#include "kernel/sched/fair.h"

using namespace zorka;

namespace {

TEST(fair_weights, neighbouring_nice_levels_differ_by_a_quarter)
{
	EXPECT_EQ(prio_weight_table[20], 1024u);
	for (int i = 0; i < NICE_WIDTH; i++) {
		// Each step is 1.25x, and the inverse table is 2^32 / weight.
		double expect = 1024 * std::pow(1.25, 20 - i);
		EXPECT_NEAR(prio_weight_table[i], expect, expect * 0.04) << i;
		EXPECT_NEAR((double)prio_inverse_weight_table[i],
			    4294967296.0 / prio_weight_table[i], 1.0) << i;
	}
}

TEST(fair_weights, unscaled_and_inverse_weights)
{
	EXPECT_EQ(scale_load_down(NICE_0_LOAD), 1024u);
	EXPECT_EQ(scale_load_down(0), 0u);
	EXPECT_EQ(scale_load_down(1), 2u);
	EXPECT_EQ(scale_load_down(1500), 2u);
	EXPECT_EQ(scale_load_down(3072), 3u);
	EXPECT_EQ(inverse_weight_of(0), 0xffffffffu);
	EXPECT_EQ(inverse_weight_of(NICE_0_LOAD), 0xffffffffu / 1024);
	EXPECT_EQ(inverse_weight_of(scale_load(0xffffffffUL)), 1u);
	EXPECT_EQ(inverse_weight_of(scale_load(3)), 1431655765u);
}

TEST(fair_weights, calc_delta_is_delta_times_ratio)
{
	std::mt19937_64 rng(5);
	for (int i = 0; i < 5000; i++) {
		u64 delta = rng() % (1ULL << (rng() % 40));
		unsigned long w = scale_load(prio_weight_table[rng() % NICE_WIDTH]);
		// Queue weights from one task to a crowd of heavy ones.
		unsigned long lw = scale_load(prio_weight_table[rng() % NICE_WIDTH]) *
				   (1 + rng() % 64);
		u32 inv = 0;
		u64 got = __calc_delta(delta, w, lw, &inv);
		EXPECT_EQ(inv, inverse_weight_of(lw));
		long double exact = (long double)delta * scale_load_down(w) / scale_load_down(lw);
		// The inverse is truncated: a relative error of one part in the
		// unscaled queue weight, plus rounding down.
		long double tol = exact * ((scale_load_down(lw) + 1) / 4294967295.0L) + 2;
		EXPECT_NEAR((double)got, (double)exact, (double)tol)
			<< delta << " " << w << " " << lw;
		EXPECT_LE(got, exact + 1);
	}
	// A cached inverse is used as given.
	u32 inv = 7;
	EXPECT_EQ(__calc_delta(1ULL << 32, NICE_0_LOAD, NICE_0_LOAD, &inv), 1024u * 7);
}

TEST(fair_weights, calc_delta_keeps_huge_weights_in_range)
{
	// A weight above 2^32 unscaled forces both factor shifts.
	u32 inv = 0;
	u64 got = __calc_delta(1000000, scale_load(1ULL << 36), NICE_0_LOAD, &inv);
	double exact = 1000000.0 * (1ULL << 26);
	EXPECT_NEAR((double)got, exact, exact * 1e-6);
	// A queue weight beyond 2^32 unscaled saturates the inverse at 1.
	inv = 0;
	__calc_delta(1, NICE_0_LOAD, scale_load(1ULL << 33), &inv);
	EXPECT_EQ(inv, 1u);
}

struct tunables_saved {
	u32 v[8] = {sysctl_sched_latency, sysctl_sched_min_granularity,
		    sysctl_sched_wakeup_granularity, sysctl_sched_tunable_scaling,
		    normalized_sysctl_sched_latency, normalized_sysctl_sched_min_granularity,
		    normalized_sysctl_sched_wakeup_granularity, nr_latency_tasks};
	~tunables_saved()
	{
		sysctl_sched_latency = v[0];
		sysctl_sched_min_granularity = v[1];
		sysctl_sched_wakeup_granularity = v[2];
		sysctl_sched_tunable_scaling = v[3];
		normalized_sysctl_sched_latency = v[4];
		normalized_sysctl_sched_min_granularity = v[5];
		normalized_sysctl_sched_wakeup_granularity = v[6];
		nr_latency_tasks = v[7];
	}
};

TEST(fair_tunables, factor_by_mode_and_cpu_count)
{
	struct {
		unsigned mode, cpus, factor;
	} cases[] = {
		{SCHED_TUNABLESCALING_NONE, 1, 1},   {SCHED_TUNABLESCALING_NONE, 32, 1},
		{SCHED_TUNABLESCALING_LOG, 0, 0},    {SCHED_TUNABLESCALING_LOG, 1, 1},
		{SCHED_TUNABLESCALING_LOG, 2, 2},    {SCHED_TUNABLESCALING_LOG, 3, 2},
		{SCHED_TUNABLESCALING_LOG, 4, 3},    {SCHED_TUNABLESCALING_LOG, 7, 3},
		{SCHED_TUNABLESCALING_LOG, 8, 4},    {SCHED_TUNABLESCALING_LOG, 32, 4},
		{SCHED_TUNABLESCALING_LINEAR, 4, 4}, {SCHED_TUNABLESCALING_LINEAR, 32, 8},
	};
	for (auto &c : cases)
		EXPECT_EQ(sched_tunable_factor(c.mode, c.cpus), c.factor) << c.mode << " " << c.cpus;
}

TEST(fair_tunables, effective_values_and_period)
{
	tunables_saved saved;
	update_sysctl_for(4);
	EXPECT_EQ(sysctl_sched_latency, 18000000u);
	EXPECT_EQ(sysctl_sched_min_granularity, 2250000u);
	EXPECT_EQ(sysctl_sched_wakeup_granularity, 3000000u);
	update_sysctl_for(1);
	EXPECT_EQ(sysctl_sched_latency, 6000000u);
	EXPECT_EQ(sysctl_sched_min_granularity, 750000u);
	EXPECT_EQ(sysctl_sched_wakeup_granularity, 1000000u);

	update_sysctl_for(8);
	EXPECT_EQ(__sched_period(1), 24000000u);
	EXPECT_EQ(__sched_period(8), 24000000u);
	EXPECT_EQ(__sched_period(9), 27000000u);

	// An administrator writes an effective latency: the base follows it
	// and the latency task count is rounded up.
	sysctl_sched_latency = 10000000;
	sched_update_scaling_for(8);
	EXPECT_EQ(normalized_sysctl_sched_latency, 2500000u);
	EXPECT_EQ(nr_latency_tasks, 4u);
	update_sysctl_for(1);
	EXPECT_EQ(sysctl_sched_latency, 2500000u);
}

} // namespace
