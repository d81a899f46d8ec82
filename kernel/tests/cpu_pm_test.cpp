// The CPU power-management chain: calls in priority order, a refused enter
// rolls back exactly the blocks already told, and the suspend hook keeps a
// CPU-level enter when the cluster refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/cpu_pm.h>
#include <zorka/errno.h>

using namespace zorka;

namespace {

struct recorder {
	notifier_block nb;
	char name;
	unsigned long refuse = ~0UL; // event answered with an error
	int err = -EBUSY;
};

std::string calls;

int record(notifier_block *nb, unsigned long event, void *)
{
	recorder *r = (recorder *)nb; // nb is the first member
	calls += r->name;
	calls += (char)('0' + event);
	calls += ' ';
	return event == r->refuse ? notifier_from_errno(r->err) : NOTIFY_OK;
}

struct CpuPmTest : ::testing::Test {
	recorder a{{record, nullptr, 10}, 'a'};
	recorder b{{record, nullptr, 5}, 'b'};
	recorder c{{record, nullptr, 0}, 'c'};

	void SetUp() override
	{
		calls.clear();
		// Registered out of priority order on purpose.
		for (recorder *r : {&c, &a, &b})
			EXPECT_EQ(cpu_pm_register_notifier(&r->nb), 0);
	}
	void TearDown() override
	{
		for (recorder *r : {&a, &b, &c})
			cpu_pm_unregister_notifier(&r->nb);
	}
};

TEST_F(CpuPmTest, events_reach_blocks_in_priority_order)
{
	EXPECT_EQ(cpu_pm_enter(), 0);
	EXPECT_EQ(cpu_cluster_pm_enter(), 0);
	EXPECT_EQ(cpu_cluster_pm_exit(), 0);
	EXPECT_EQ(cpu_pm_exit(), 0);
	EXPECT_EQ(calls, "a0 b0 c0 a3 b3 c3 a5 b5 c5 a2 b2 c2 ");
}

TEST_F(CpuPmTest, refused_enter_rolls_back_only_the_blocks_told)
{
	struct {
		recorder *refuser;
		unsigned long event;
		int (*enter)();
		const char *expected;
	} cases[] = {
		{&a, CPU_PM_ENTER, cpu_pm_enter, "a0 "},
		{&b, CPU_PM_ENTER, cpu_pm_enter, "a0 b0 a1 "},
		{&c, CPU_PM_ENTER, cpu_pm_enter, "a0 b0 c0 a1 b1 "},
		{&b, CPU_CLUSTER_PM_ENTER, cpu_cluster_pm_enter, "a3 b3 a4 "},
	};
	for (auto &tc : cases) {
		calls.clear();
		tc.refuser->refuse = tc.event;
		tc.refuser->err = -EAGAIN;
		EXPECT_EQ(tc.enter(), -EAGAIN) << tc.expected;
		EXPECT_EQ(calls, tc.expected);
		tc.refuser->refuse = ~0UL;
	}
}

TEST_F(CpuPmTest, exit_cannot_be_refused_but_reports_the_last_result)
{
	// A stop ends the walk; its error is the result.
	b.refuse = CPU_PM_EXIT;
	b.err = -EIO;
	EXPECT_EQ(cpu_pm_exit(), -EIO);
	EXPECT_EQ(calls, "a2 b2 ");
}

TEST_F(CpuPmTest, suspend_keeps_cpu_enter_when_the_cluster_refuses)
{
	c.refuse = CPU_CLUSTER_PM_ENTER;
	c.err = -EPERM;
	EXPECT_EQ(cpu_pm_suspend(), -EPERM);
	EXPECT_EQ(calls, "a0 b0 c0 a3 b3 c3 a4 b4 ");

	calls.clear();
	a.refuse = CPU_PM_ENTER;
	EXPECT_EQ(cpu_pm_suspend(), -EBUSY);
	EXPECT_EQ(calls, "a0 ");

	calls.clear();
	cpu_pm_resume();
	EXPECT_EQ(calls, "a5 b5 c5 a2 b2 c2 ");
}

TEST_F(CpuPmTest, registration_errors)
{
	{
		zorka_test::expect_warnings w;
		EXPECT_EQ(cpu_pm_register_notifier(&b.nb), 0);
		EXPECT_EQ(w.count(), 1);
	}
	EXPECT_EQ(cpu_pm_enter(), 0);
	EXPECT_EQ(calls, "a0 b0 c0 ") << "a double registration must not loop or duplicate";

	EXPECT_EQ(cpu_pm_unregister_notifier(&b.nb), 0);
	EXPECT_EQ(cpu_pm_unregister_notifier(&b.nb), -ENOENT);
	cpu_pm_unregister_notifier(&a.nb);
	cpu_pm_unregister_notifier(&c.nb);
	calls.clear();
	EXPECT_EQ(cpu_pm_exit(), 0);
	EXPECT_EQ(calls, "");
}

} // namespace
