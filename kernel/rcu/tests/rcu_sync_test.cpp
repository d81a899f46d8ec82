// rcu_sync state machine. The host RCU runs queued callbacks only when a
// grace period is waited for (rcu_barrier, synchronize_rcu), so a test
// decides exactly when the object's callback runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host_test.h"

#include <zorka/rcu_sync.h>

using namespace zorka;

namespace {

int state(rcu_sync *rsp) { return __atomic_load_n(&rsp->gp_state, __ATOMIC_ACQUIRE); }

// A callback that records the object's state when it runs: it runs one
// grace period after it was queued.
struct probe {
	rcu_head head;
	rcu_sync *rsp;
	int seen = -1;
	static void fn(rcu_head *h)
	{
		auto *p = reinterpret_cast<probe *>(h);
		p->seen = state(p->rsp);
	}
};

struct rcu_sync_test : ::testing::Test {
	rcu_sync rs;
	void SetUp() override
	{
		rcu_barrier();
		rcu_sync_init(&rs);
	}
};

} // namespace

TEST_F(rcu_sync_test, enter_and_exit_walk_the_state_table)
{
	rcu_sync_enter(&rs);
	EXPECT_EQ(state(&rs), GP_PASSED);
	EXPECT_EQ(rs.gp_count, 1);
	EXPECT_FALSE(rcu_sync_is_idle(&rs));

	rcu_sync_exit(&rs);
	EXPECT_EQ(state(&rs), GP_EXIT);
	rcu_barrier();
	EXPECT_EQ(state(&rs), GP_IDLE);
	EXPECT_EQ(rs.gp_count, 0);
}

// A writer coming back before the exit's grace period ended does not wait:
// readers are still on the slow path; the callback then finds a writer.
TEST_F(rcu_sync_test, enter_during_exit_returns_at_once_and_callback_passes)
{
	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	// Runs at the next grace period, which the enter must not wait for.
	probe p{{}, &rs};
	call_rcu(&p.head, probe::fn);
	rcu_sync_enter(&rs);
	EXPECT_EQ(p.seen, -1);
	EXPECT_EQ(state(&rs), GP_EXIT);
	EXPECT_EQ(rs.gp_count, 1);
	rcu_barrier();
	EXPECT_EQ(state(&rs), GP_PASSED);
	rcu_sync_exit(&rs);
	rcu_barrier();
	EXPECT_EQ(state(&rs), GP_IDLE);
}

// Two exit/enter cycles before the callback runs: GP_REPLAY, and the
// object reaches GP_IDLE only a second grace period later.
TEST_F(rcu_sync_test, replay_needs_a_second_grace_period)
{
	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	EXPECT_EQ(state(&rs), GP_REPLAY);
	// Queued behind the object's callback: runs after the first grace
	// period, ahead of the re-queued callback.
	probe after_first{{}, &rs};
	call_rcu(&after_first.head, probe::fn);
	rcu_barrier();
	EXPECT_EQ(after_first.seen, GP_EXIT);
	EXPECT_EQ(state(&rs), GP_IDLE);
}

TEST_F(rcu_sync_test, replay_with_a_writer_passes)
{
	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	rcu_sync_enter(&rs);
	EXPECT_EQ(state(&rs), GP_REPLAY);
	rcu_barrier();
	EXPECT_EQ(state(&rs), GP_PASSED);
	rcu_sync_exit(&rs);
	rcu_barrier();
	EXPECT_EQ(state(&rs), GP_IDLE);
}

// The first writer is held inside its grace period (a callback ahead of it
// blocks); a second writer must wait for that grace period too.
TEST_F(rcu_sync_test, second_enter_waits_for_the_first_grace_period)
{
	static std::atomic<bool> release, in_gp;
	release = false;
	in_gp = false;
	struct blocker {
		rcu_head head;
		static void fn(rcu_head *)
		{
			in_gp = true;
			while (!release)
				std::this_thread::yield();
		}
	} b;
	call_rcu(&b.head, blocker::fn);

	std::thread first([&] { rcu_sync_enter(&rs); });
	while (!in_gp)
		std::this_thread::yield();
	EXPECT_EQ(state(&rs), GP_ENTER);

	std::atomic<bool> second_done{false};
	std::thread second([&] {
		rcu_sync_enter(&rs);
		second_done = true;
	});
	while (__atomic_load_n(&rs.gp_count, __ATOMIC_ACQUIRE) != 2)
		std::this_thread::yield();
	for (int i = 0; i < 1000; i++)
		std::this_thread::yield();
	EXPECT_FALSE(second_done);

	release = true;
	first.join();
	second.join();
	EXPECT_EQ(state(&rs), GP_PASSED);
	rcu_sync_exit(&rs);
	rcu_sync_exit(&rs);
	rcu_barrier();
	EXPECT_EQ(state(&rs), GP_IDLE);
}

TEST_F(rcu_sync_test, dtor_waits_only_for_an_outstanding_callback)
{
	probe p{{}, &rs};
	call_rcu(&p.head, probe::fn);
	rcu_sync_dtor(&rs); // idle: no grace period
	EXPECT_EQ(p.seen, -1);

	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	ASSERT_EQ(state(&rs), GP_REPLAY);
	rcu_sync_dtor(&rs);
	EXPECT_EQ(state(&rs), GP_IDLE);
}

TEST_F(rcu_sync_test, misuse_warns)
{
	zorka_test::expect_warnings w;
	rcu_sync_enter_start(&rs);
	EXPECT_EQ(state(&rs), GP_PASSED);
	// A writer is still inside: count, state, and the state after the
	// wait are all wrong.
	rcu_sync_dtor(&rs);
	EXPECT_EQ(w.count(), 3);
	rcu_sync_exit(&rs);
	rcu_barrier();
	EXPECT_EQ(state(&rs), GP_IDLE);
}
