// The order of the scheduling classes comes from the ordered table, not
// from where the class tables happen to lie: here they lie in the reverse
// of their order.
#include <gtest/gtest.h>

#include "host_test.h"

#include "../sched.h"

namespace zorka {

// Defined highest class first, the reverse of a layout in which a class is
// above another when its table lies higher.
constinit const sched_class stop_sched_class = {};
constinit const sched_class fair_sched_class = {};
constinit const sched_class idle_sched_class = {};

} // namespace zorka

using namespace zorka;

namespace {

TEST(ClassOrder, ranks_follow_the_table_not_the_addresses)
{
	EXPECT_EQ(sched_class_rank(&stop_sched_class), 0);
	EXPECT_EQ(sched_class_rank(&fair_sched_class), 1);
	EXPECT_EQ(sched_class_rank(&idle_sched_class), 2);
	EXPECT_TRUE(sched_class_above(&stop_sched_class, &fair_sched_class));
	EXPECT_TRUE(sched_class_above(&fair_sched_class, &idle_sched_class));
	EXPECT_FALSE(sched_class_above(&idle_sched_class, &fair_sched_class));
	EXPECT_FALSE(sched_class_above(&fair_sched_class, &fair_sched_class));
}

TEST(ClassOrder, walk_goes_from_highest_to_idle)
{
	const sched_class *seen[NR_SCHED_CLASSES + 1] = {};
	int n = 0;
	const sched_class *c;
	for_each_class(c)
		seen[n++] = c;
	ASSERT_EQ(n, 3);
	EXPECT_EQ(seen[0], &stop_sched_class);
	EXPECT_EQ(seen[1], &fair_sched_class);
	EXPECT_EQ(seen[2], &idle_sched_class);
}

TEST(ClassOrder, nice_weight_scaling)
{
	// Weights are kept scaled by 1024; scaled-down values stay at least 2.
	EXPECT_EQ(scale_load(1024), NICE_0_LOAD);
	EXPECT_EQ(scale_load_down(NICE_0_LOAD), 1024UL);
	EXPECT_EQ(scale_load_down(scale_load(1)), 2UL);
	EXPECT_EQ(scale_load_down(0), 0UL);
}

} // namespace
