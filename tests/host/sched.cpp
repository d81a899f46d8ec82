// Tasks for host tests: every host thread is a task of its own, and sleeping
// is waiting (yielding the host CPU) until a waker sets the state back to
// running. Enough to drive the sleeping locks and wait queues with threads;
// not a scheduler.
#include <gtest/gtest.h>

#include <thread>

#include "host_test.h"

#include <zorka/sched.h>
#include <zorka/wait.h>

namespace zorka {

namespace {
thread_local task_struct host_task = [] {
	task_struct t{};
	t.usage = REFCOUNT_INIT(1);
	t.on_cpu = 1;
	t.prio = DEFAULT_PRIO;
	return t;
}();
} // namespace

task_struct *get_current() { return &host_task; }

void schedule()
{
	task_struct *p = current;
	for (;;) {
		u32 state = __atomic_load_n(&p->__state, __ATOMIC_ACQUIRE);
		if (state == TASK_RUNNING)
			return;
		// A signal lets an interruptible sleeper run on.
		if ((state & TASK_INTERRUPTIBLE) && signal_pending(p)) {
			__atomic_store_n(&p->__state, TASK_RUNNING, __ATOMIC_SEQ_CST);
			return;
		}
		std::this_thread::yield();
	}
}

void schedule_preempt_disabled()
{
	preempt_enable();
	schedule();
	preempt_disable();
}

int try_to_wake_up(task_struct *p, unsigned int state, int)
{
	u32 s = __atomic_load_n(&p->__state, __ATOMIC_SEQ_CST);
	do {
		if (!(s & state))
			return 0;
	} while (!__atomic_compare_exchange_n(&p->__state, &s, TASK_RUNNING, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_SEQ_CST));
	return 1;
}

int wake_up_process(task_struct *p) { return try_to_wake_up(p, TASK_NORMAL, 0); }

static bool __wake_q_add(wake_q_head *head, task_struct *task)
{
	wake_q_node *node = &task->wake_q, *expected = nullptr;
	if (!__atomic_compare_exchange_n(&node->next, &expected, WAKE_Q_TAIL, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED))
		return false;
	*head->lastp = node;
	head->lastp = &node->next;
	head->count++;
	return true;
}

void wake_q_add(wake_q_head *head, task_struct *task)
{
	if (__wake_q_add(head, task))
		get_task_struct(task);
}

void wake_q_add_safe(wake_q_head *head, task_struct *task)
{
	if (!__wake_q_add(head, task))
		put_task_struct(task);
}

void wake_up_q(wake_q_head *head)
{
	wake_q_node *node = head->first;
	while (node != WAKE_Q_TAIL) {
		task_struct *task = (task_struct *)((char *)node - offsetof(task_struct, wake_q));
		node = node->next;
		__atomic_store_n(&task->wake_q.next, nullptr, __ATOMIC_RELAXED);
		wake_up_process(task);
		put_task_struct(task);
	}
}

void __put_task_struct(task_struct *) {}

// Host time is not jiffies: a bounded sleep lasts `timeout` polls.
long schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	task_struct *p = current;
	while (__atomic_load_n(&p->__state, __ATOMIC_ACQUIRE) != TASK_RUNNING && timeout > 0) {
		std::this_thread::yield();
		timeout--;
	}
	__atomic_store_n(&p->__state, TASK_RUNNING, __ATOMIC_SEQ_CST);
	return timeout;
}

} // namespace zorka
