// CPU mask searches: the shared cases, plus what needs several CPUs.
#include <gtest/gtest.h>

#include <thread>

#include "host_test.h"

#include <zorka/cpumask.h>

#include "cpumask_cases.h"

using namespace zorka;

namespace {

// Brings CPUs 0..n-1 online for one test and restores the boot state.
struct online_cpus {
	explicit online_cpus(unsigned int n)
	{
		for (unsigned int c = 0; c < n; c++)
			set_cpu_online(c, true);
	}
	~online_cpus()
	{
		for (unsigned int c = 1; c < NR_CPUS; c++)
			set_cpu_online(c, false);
	}
};

} // namespace

TEST(cpumask_smp, local_spread_counts_online_cpus)
{
	online_cpus on(4);
	EXPECT_EQ(num_online_cpus(), 4u);
	EXPECT_EQ(cpumask_local_spread(5, -1), 1u);
	EXPECT_EQ(cpumask_local_spread(3, 0), 3u);
	set_cpu_online(1, false);
	set_cpu_online(1, false); // repeated: the count follows the mask
	EXPECT_EQ(num_online_cpus(), 3u);
	EXPECT_EQ(cpumask_local_spread(1, -1), 2u);
}

TEST(cpumask_smp, distribute_rotation_is_per_cpu)
{
	cpumask m = cpumask_cases::mask_of(BIT(0) | BIT(1) | BIT(2));
	unsigned int first[2];
	for (unsigned int cpu = 5; cpu < 7; cpu++)
		std::thread([&, cpu] {
			host_cpu_id = cpu;
			first[cpu - 5] = cpumask_any_distribute(&m);
			EXPECT_EQ(cpumask_any_distribute(&m), 2u);
		}).join();
	EXPECT_EQ(first[0], 1u);
	EXPECT_EQ(first[1], 1u);
}

TEST(cpumask_death, spread_without_online_cpus_is_a_bug)
{
	EXPECT_DEATH(
		{
			set_cpu_online(0, false);
			cpumask_local_spread(0, -1);
		},
		"kernel BUG");
}
