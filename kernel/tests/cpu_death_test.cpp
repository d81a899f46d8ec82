// The CPU-death hand-shake: the waiter's back-off and time-out, and what a
// late or missing report leaves for the next start of the CPU.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <vector>

#include "host_test.h"

#include <zorka/delay.h>
#include <zorka/errno.h>
#include <zorka/smp.h>
#include <zorka/smpboot.h>
#include <zorka/timer.h>

using namespace zorka;

namespace {
std::vector<long> sleeps;
std::function<void()> on_sleep;
} // namespace

// The waiter's sleeps, recorded; time passes only through them.
long zorka::schedule_timeout_uninterruptible(long timeout)
{
	sleeps.push_back(timeout);
	if (on_sleep)
		on_sleep();
	return 0;
}
void zorka::__udelay(unsigned long) {}

namespace {

bool report_death_on(unsigned int cpu)
{
	unsigned int self = host_cpu_id;
	host_cpu_id = cpu;
	bool dead = cpu_report_death();
	host_cpu_id = self;
	return dead;
}

class cpu_death : public ::testing::Test {
protected:
	void SetUp() override
	{
		zorka_test::setup_host_per_cpu_areas();
		sleeps.clear();
		on_sleep = nullptr;
	}
};

TEST_F(cpu_death, waiter_backs_off_by_a_tenth_and_gives_up_leaving_the_cpu_broken)
{
	constexpr unsigned int cpu = 2;
	ASSERT_EQ(cpu_check_up_prepare(cpu), 0);
	EXPECT_EQ(cpu_report_state(cpu), CPU_UP_PREPARE);
	cpu_set_state_online(cpu);

	EXPECT_FALSE(cpu_wait_death(cpu, 1));
	const std::vector<long> first = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13};
	ASSERT_GT(sleeps.size(), first.size());
	EXPECT_EQ(std::vector<long>(sleeps.begin(), sleeps.begin() + (long)first.size()), first);
	// Gives up once one second (250 ticks) has been slept, not before.
	long total = std::accumulate(sleeps.begin(), sleeps.end(), 0L);
	EXPECT_GE(total, 250);
	EXPECT_LT(total - sleeps.back(), 250);
	EXPECT_EQ(cpu_report_state(cpu), CPU_BROKEN);
	// Broken: it may still be running, so it is not started.
	EXPECT_EQ(cpu_check_up_prepare(cpu), -EAGAIN);

	// Dying late: recorded, but still not started again.
	EXPECT_FALSE(report_death_on(cpu));
	EXPECT_EQ(cpu_report_state(cpu), CPU_DEAD_FROZEN);
	EXPECT_EQ(cpu_check_up_prepare(cpu), -EBUSY);
}

TEST_F(cpu_death, death_reported_while_waiting_or_before_is_seen)
{
	constexpr unsigned int cpu = 3;
	ASSERT_EQ(cpu_check_up_prepare(cpu), 0);
	cpu_set_state_online(cpu);
	on_sleep = [] {
		if (sleeps.size() == 3)
			EXPECT_TRUE(report_death_on(cpu));
	};
	EXPECT_TRUE(cpu_wait_death(cpu, 5));
	EXPECT_EQ(sleeps, (std::vector<long>{1, 2, 3}));
	EXPECT_EQ(cpu_report_state(cpu), CPU_POST_DEAD);

	// Started again, and dead before anybody waits: no sleep at all.
	ASSERT_EQ(cpu_check_up_prepare(cpu), 0);
	cpu_set_state_online(cpu);
	EXPECT_TRUE(report_death_on(cpu));
	sleeps.clear();
	on_sleep = nullptr;
	EXPECT_TRUE(cpu_wait_death(cpu, 5));
	EXPECT_TRUE(sleeps.empty());
	EXPECT_EQ(cpu_check_up_prepare(cpu), 0);
	// Any other state is a start out of order.
	EXPECT_EQ(cpu_check_up_prepare(cpu), -EIO);
}

} // namespace
