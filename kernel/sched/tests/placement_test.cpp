// The arithmetic of fair wake-up placement: wake-affine by load, the wide
// wake-up test and the idle scan's budget and cost average.
#include <gtest/gtest.h>

#include "host_test.h"

#include "kernel/sched/fair.h"

using namespace zorka;

namespace {

struct affine_case {
	const char *what;
	unsigned long this_load, prev_load, task_load, waker_load;
	bool sync;
	unsigned long this_cap, prev_cap;
	bool expect;
};

TEST(fair_placement, wake_affine_weight_cases)
{
	// Worked by hand with imbalance_pct 117 (prev biased by 108/100).
	const affine_case cases[] = {
		{"lighter here", 100, 300, 50, 0, false, 1024, 1024, true},     // 150*100 < 250*108
		{"heavier here", 200, 250, 50, 0, false, 1024, 1024, false},    // 250*100 > 200*108
		{"equal loads go affine", 100, 100, 0, 0, false, 1024, 1024, true}, // 10000 < 10800
		{"beyond the bias", 100, 92, 0, 0, false, 1024, 1024, false},   // 10000 > 9936
		{"prev below the task: signed", 100, 10, 50, 0, false, 1024, 1024, false},
		{"sync waker heavier than its CPU", 200, 0, 50, 300, true, 1024, 1024, true},
		{"sync removes the waker", 200, 250, 50, 50, true, 1024, 1024, true}, // 20000 < 21601
		{"sync tie broken by one", 240, 300, 50, 20, true, 1024, 1024, true}, // 27000 < 27000 + 1
		{"plain tie stays", 220, 300, 50, 0, false, 1024, 1024, false},       // 27000 = 27000
		{"small CPU here", 100, 300, 50, 0, false, 512, 1024, false},   // 15360000 > 13824000
		{"small CPU there", 200, 250, 50, 0, false, 1024, 512, true},   // 12800000 < 22118400
	};
	for (const auto &c : cases)
		EXPECT_EQ(wake_affine_weight_favours_this(c.this_load, c.prev_load, c.task_load, c.waker_load,
							  c.sync, c.this_cap, c.prev_cap, 117, true),
			  c.expect)
			<< c.what;
	// Without the bias a tie stays where it was.
	EXPECT_FALSE(wake_affine_weight_favours_this(100, 100, 0, 0, false, 1024, 1024, 117, false));
}

TEST(fair_placement, wake_wide_needs_a_fan_out_of_the_cache_size)
{
	EXPECT_TRUE(wake_wide_for(16, 4, 4));
	EXPECT_TRUE(wake_wide_for(4, 16, 4)); // either side may be the busy one
	EXPECT_FALSE(wake_wide_for(15, 4, 4));
	EXPECT_FALSE(wake_wide_for(100, 3, 4));
	EXPECT_TRUE(wake_wide_for(1, 1, 1)); // one CPU: any flipping waker is wide
	EXPECT_FALSE(wake_wide_for(0xffffffffu, 0x10000u, 0x10000u)); // no wrap in the product
}

TEST(fair_placement, idle_scan_budget_and_cost)
{
	EXPECT_EQ(sis_prop_budget(4, 1000000, 999), 4000);
	EXPECT_EQ(sis_prop_budget(4, 1000, 999), 4); // exactly 4 x cost: the floor
	EXPECT_EQ(sis_prop_budget(4, 1001, 999), 4);
	EXPECT_EQ(sis_prop_budget(8, 0, 0), 4);
	EXPECT_EQ(sis_prop_budget(32, ~0ULL >> 6, 0), 2147483647);

	EXPECT_EQ(scan_cost_update(800, 0), 700u);
	EXPECT_EQ(scan_cost_update(0, 7), 0u);
	EXPECT_EQ(scan_cost_update(10, 3), 10u); // -7/8 rounds towards zero
	EXPECT_EQ(scan_cost_update(10, 2), 9u);
	EXPECT_EQ(scan_cost_update(0, 800), 100u);
}

} // namespace
