// Task work: newest first, work queued by a callback runs in the same pass,
// cancellation by function takes the newest match, and the list closes at
// exit.
#include <gtest/gtest.h>

#include <vector>

#include "host_test.h"

#include <zorka/errno.h>
#include <zorka/sched.h>
#include <zorka/task_work.h>

using namespace zorka;

namespace {

struct TaskWorkTest : ::testing::Test {
	task_struct task{};
	static inline std::vector<int> ran;
	struct item {
		callback_head cb;
		int id;
		TaskWorkTest *t;
	};

	void SetUp() override { ran.clear(); }
	static void record(callback_head *cb) { ran.push_back(((item *)cb)->id); }
	static void other(callback_head *cb) { ran.push_back(-((item *)cb)->id); }
};

TEST_F(TaskWorkTest, runs_newest_first)
{
	item a{{nullptr, nullptr}, 1, this}, b{{nullptr, nullptr}, 2, this}, c{{nullptr, nullptr}, 3, this};
	for (item *it : {&a, &b, &c}) {
		init_task_work(&it->cb, record);
		ASSERT_EQ(task_work_add(&task, &it->cb, TWA_NONE), 0);
	}
	__task_work_run(&task);
	EXPECT_EQ(ran, (std::vector<int>{3, 2, 1}));
	EXPECT_EQ(task.task_works, nullptr);
}

TEST_F(TaskWorkTest, work_added_by_a_callback_runs_in_the_same_pass)
{
	static item later{{nullptr, nullptr}, 9, nullptr};
	static task_struct *target;
	target = &task;
	item first{{nullptr, nullptr}, 1, this};
	init_task_work(&later.cb, record);
	init_task_work(&first.cb, [](callback_head *cb) {
		record(cb);
		EXPECT_EQ(task_work_add(target, &later.cb, TWA_NONE), 0);
	});
	ASSERT_EQ(task_work_add(&task, &first.cb, TWA_NONE), 0);
	__task_work_run(&task);
	EXPECT_EQ(ran, (std::vector<int>{1, 9}));
}

TEST_F(TaskWorkTest, cancel_by_function_takes_the_newest_match)
{
	item a{{nullptr, nullptr}, 1, this}, b{{nullptr, nullptr}, 2, this}, c{{nullptr, nullptr}, 3, this};
	init_task_work(&a.cb, record);
	init_task_work(&b.cb, other);
	init_task_work(&c.cb, record);
	for (item *it : {&a, &b, &c})
		ASSERT_EQ(task_work_add(&task, &it->cb, TWA_NONE), 0);
	EXPECT_EQ(task_work_cancel(&task, record), &c.cb);
	item unqueued{{nullptr, nullptr}, 4, this};
	init_task_work(&unqueued.cb, [](callback_head *) {});
	EXPECT_EQ(task_work_cancel(&task, unqueued.cb.func), nullptr);
	__task_work_run(&task);
	EXPECT_EQ(ran, (std::vector<int>{-2, 1}));
}

TEST_F(TaskWorkTest, exiting_task_closes_its_list)
{
	item a{{nullptr, nullptr}, 1, this};
	init_task_work(&a.cb, record);
	task.flags |= TF_EXITING;
	__task_work_run(&task);
	EXPECT_EQ(task_work_add(&task, &a.cb, TWA_NONE), -ESRCH);
	__task_work_run(&task);
	EXPECT_TRUE(ran.empty());
}

TEST_F(TaskWorkTest, notify_modes_set_their_thread_flags)
{
	item a{{nullptr, nullptr}, 1, this}, b{{nullptr, nullptr}, 2, this};
	init_task_work(&a.cb, record);
	init_task_work(&b.cb, record);
	ASSERT_EQ(task_work_add(&task, &a.cb, TWA_RESUME), 0);
	EXPECT_TRUE(test_tsk_thread_flag(&task, THREAD_FLAG_RESUME_WORK));
	ASSERT_EQ(task_work_add(&task, &b.cb, TWA_SIGNAL), 0);
	EXPECT_TRUE(test_tsk_thread_flag(&task, THREAD_FLAG_SIGNAL_NOTIFY));
}

} // namespace
