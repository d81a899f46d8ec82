// Process identifiers against a model of the allocation rule: lowest free
// number at or after the cursor, cyclic, never below 300 once the cursor
// has passed 300.
#include <gtest/gtest.h>

#include <set>

#include "host_test.h"

#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/pid.h>
#include <zorka/radix-tree.h>
#include <zorka/rcupdate.h>

using namespace zorka;

namespace {

const bool node_cache_ready = (radix_tree_init(), true);

// A fresh namespace for each test, with a small number space.
struct PidTest : ::testing::Test {
	pid_namespace ns{};
	task_struct reaper{};
	int saved_max = pid_max;

	void SetUp() override
	{
		ASSERT_TRUE(node_cache_ready);
		idr_init(&ns.idr);
		ns.pid_allocated = PIDNS_ADDING;
		ns.child_reaper = &reaper;
	}
	void TearDown() override
	{
		pid_max = saved_max;
		// Emptying the namespace is no failed first fork.
		ns.child_reaper = nullptr;
		for (int nr = 1; nr < pid_max; nr++)
			if (pid *p = find_pid_ns(nr, &ns))
				free_pid(p);
		idr_destroy(&ns.idr);
		rcu_barrier();
	}
	int alloc()
	{
		pid *p = alloc_pid(&ns, nullptr, 0);
		return IS_ERR(p) ? (int)PTR_ERR(p) : pid_nr(p);
	}
	void release(int nr) { free_pid(find_pid_ns(nr, &ns)); }
};

TEST_F(PidTest, first_numbers_are_one_two_three_and_lookups_find_them)
{
	for (int want = 1; want <= 5; want++)
		EXPECT_EQ(alloc(), want);
	pid *p = find_pid_ns(3, &ns);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(pid_nr_ns(p, &ns), 3);
	EXPECT_EQ(ns.pid_allocated, PIDNS_ADDING + 5);
	release(3);
	EXPECT_EQ(find_pid_ns(3, &ns), nullptr);
	EXPECT_EQ(ns.pid_allocated, PIDNS_ADDING + 4);
	// Cyclic: a freed number is not reused before the cursor wraps.
	EXPECT_EQ(alloc(), 6);
}

TEST_F(PidTest, wrap_continues_at_300_never_below)
{
	pid_max = 320;
	std::set<int> live;
	for (int want = 1; want < 320; want++) {
		int nr = alloc();
		ASSERT_EQ(nr, want);
		live.insert(nr);
	}
	EXPECT_EQ(alloc(), -EAGAIN);
	// Free some low numbers and some above 300: only the latter come back.
	for (int nr : {5, 17, 299, 305, 310}) {
		release(nr);
		live.erase(nr);
	}
	EXPECT_EQ(alloc(), 305);
	EXPECT_EQ(alloc(), 310);
	EXPECT_EQ(alloc(), -EAGAIN);
}

TEST_F(PidTest, requested_numbers)
{
	struct {
		pid_t want;
		size_t count;
		int result;
	} cases[] = {
		{7, 1, 7},
		{7, 1, -EEXIST},
		{0, 1, -EINVAL},
		{40000, 1, -EINVAL},
		{8, 2, -EINVAL},
	};
	for (auto &c : cases) {
		pid *p = alloc_pid(&ns, &c.want, c.count);
		int got = IS_ERR(p) ? (int)PTR_ERR(p) : pid_nr(p);
		if (!IS_ERR(p) && c.result < 0) {
			ns.child_reaper = nullptr;
			free_pid(p);
			ns.child_reaper = &reaper;
		}
		EXPECT_EQ(got, c.result) << "want " << c.want << " count " << c.count;
	}
}

TEST_F(PidTest, closed_namespace_refuses_and_keeps_no_number)
{
	EXPECT_EQ(alloc(), 1);
	disable_pid_allocation(&ns);
	EXPECT_EQ(alloc(), -ENOMEM);
	EXPECT_EQ(find_pid_ns(2, &ns), nullptr);
	EXPECT_EQ(ns.pid_allocated, 1u);
}

} // namespace
