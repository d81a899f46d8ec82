// Wait-queue order and the wake-up walk, with recording wake functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/completion.h>
#include <zorka/wait.h>

using namespace zorka;

namespace {

std::vector<std::string> calls;

struct named_entry {
	wait_queue_entry wq;
	const char *name;
	int result;
};

int record(wait_queue_entry *wq, unsigned int, int, void *)
{
	auto *e = container_of(wq, named_entry, wq);
	calls.push_back(e->name);
	return e->result;
}

void init_entry(named_entry *e, const char *name, int result = 1)
{
	init_waitqueue_func_entry(&e->wq, record);
	e->name = name;
	e->result = result;
}

std::vector<std::string> walk(wait_queue_head *wq, int nr_exclusive)
{
	calls.clear();
	__wake_up(wq, TASK_NORMAL, nr_exclusive, nullptr);
	return calls;
}

using names = std::vector<std::string>;

} // namespace

TEST(wait, priority_then_newest_plain_then_oldest_exclusive)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	named_entry p1, n1, x1, x2, n2, p2;
	init_entry(&p1, "P1");
	init_entry(&n1, "N1");
	init_entry(&x1, "X1");
	init_entry(&x2, "X2");
	init_entry(&n2, "N2");
	init_entry(&p2, "P2");
	add_wait_queue_priority(&wq, &p1.wq);
	add_wait_queue(&wq, &n1.wq);
	add_wait_queue_exclusive(&wq, &x1.wq);
	add_wait_queue(&wq, &n2.wq);
	add_wait_queue_exclusive(&wq, &x2.wq);
	add_wait_queue_priority(&wq, &p2.wq);
	EXPECT_EQ(p2.wq.flags, WQ_FLAG_EXCLUSIVE | WQ_FLAG_PRIORITY);

	// Priority entries are exclusive: a wake-up of one stops at P1.
	EXPECT_EQ(walk(&wq, 1), (names{"P1"}));
	EXPECT_EQ(walk(&wq, 0), (names{"P1", "P2", "N2", "N1", "X1", "X2"}));

	// Without the priority entries: every plain waiter, then the oldest
	// exclusive one; entries that decline are not counted.
	remove_wait_queue(&wq, &p1.wq);
	remove_wait_queue(&wq, &p2.wq);
	EXPECT_EQ(walk(&wq, 1), (names{"N2", "N1", "X1"}));
	x1.result = 0;
	EXPECT_EQ(walk(&wq, 1), (names{"N2", "N1", "X1", "X2"}));
	// A negative result stops the walk.
	n2.result = -1;
	EXPECT_EQ(walk(&wq, 0), (names{"N2"}));
}

TEST(wait, long_walk_goes_in_bookmarked_batches_and_leaves_no_bookmark)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	static named_entry e[200];
	for (auto &x : e) {
		init_entry(&x, "e");
		add_wait_queue(&wq, &x.wq);
	}
	EXPECT_EQ(walk(&wq, 1).size(), 200u);
	EXPECT_EQ(list_count_nodes(&wq.head), 200u);

	// One bookmarked batch stops after 65 entries and parks the bookmark.
	wait_queue_entry bookmark;
	init_waitqueue_func_entry(&bookmark, nullptr);
	calls.clear();
	spin_lock_irq(&wq.lock);
	__wake_up_locked_key_bookmark(&wq, TASK_NORMAL, nullptr, &bookmark);
	spin_unlock_irq(&wq.lock);
	EXPECT_EQ(calls.size(), (size_t)WAITQUEUE_WALK_BREAK_CNT + 1);
	EXPECT_EQ(bookmark.flags, WQ_FLAG_BOOKMARK);
	calls.clear();
	spin_lock_irq(&wq.lock);
	__wake_up_locked_key_bookmark(&wq, TASK_NORMAL, nullptr, &bookmark);
	spin_unlock_irq(&wq.lock);
	EXPECT_EQ(calls.size(), (size_t)WAITQUEUE_WALK_BREAK_CNT + 1); // resumes behind the bookmark
	for (auto &x : e)
		remove_wait_queue(&wq, &x.wq);
}

TEST(wait, prepare_exclusive_reports_an_empty_queue_once)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	wait_queue_entry a, b;
	init_wait_entry(&a, 0);
	init_wait_entry(&b, 0);
	EXPECT_TRUE(prepare_to_wait_exclusive(&wq, &a, TASK_UNINTERRUPTIBLE));
	EXPECT_FALSE(prepare_to_wait_exclusive(&wq, &a, TASK_UNINTERRUPTIBLE));
	EXPECT_FALSE(prepare_to_wait_exclusive(&wq, &b, TASK_UNINTERRUPTIBLE));
	finish_wait(&wq, &a);
	finish_wait(&wq, &b);
	EXPECT_TRUE(list_empty(&wq.head));
	EXPECT_EQ(current->__state, TASK_RUNNING);

	// A pending signal ends an interruptible preparation, not an
	// uninterruptible one.
	set_tsk_thread_flag(current, THREAD_FLAG_SIGNAL);
	EXPECT_EQ(prepare_to_wait_event(&wq, &a, TASK_INTERRUPTIBLE), -ERESTARTSYS);
	EXPECT_TRUE(list_empty(&a.entry));
	EXPECT_EQ(prepare_to_wait_event(&wq, &a, TASK_UNINTERRUPTIBLE), 0);
	EXPECT_FALSE(list_empty(&a.entry));
	finish_wait(&wq, &a);
	clear_tsk_thread_flag(current, THREAD_FLAG_SIGNAL);
}

TEST(completion, counts_and_complete_all)
{
	DECLARE_COMPLETION(c);
	EXPECT_FALSE(try_wait_for_completion(&c));
	EXPECT_FALSE(completion_done(&c));
	complete(&c);
	complete(&c);
	EXPECT_EQ(c.done, 2u);
	wait_for_completion(&c);
	EXPECT_EQ(wait_for_completion_timeout(&c, 10), 10u);
	EXPECT_FALSE(try_wait_for_completion(&c));
	EXPECT_EQ(wait_for_completion_timeout(&c, 0), 0u);

	complete_all(&c);
	for (int i = 0; i < 3; i++)
		wait_for_completion(&c);
	complete(&c);
	EXPECT_EQ(c.done, COMPLETION_ALL);
	reinit_completion(&c);
	EXPECT_EQ(c.done, 0u);
	complete(&c);
	EXPECT_EQ(wait_for_completion_timeout(&c, 0), 1u); // done exactly at the time-out
}
