// Task work: a lock-free list of callbacks headed by the task's
// `task_works`, newest first; closed by a sentinel once the task has run its
// exit-time work.
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/sched.h>
#include <zorka/task_work.h>

namespace zorka {

namespace {

// Marks a task's list as closed.
constinit callback_head task_work_closed = {nullptr, nullptr};

bool task_work_func_match(callback_head *cb, void *data)
{
	return (void *)cb->func == data;
}

void task_work_notify(task_struct *task, task_work_notify_mode mode)
{
	switch (mode) {
	case TWA_NONE:
		break;
	case TWA_RESUME:
		if (!test_tsk_thread_flag(task, THREAD_FLAG_RESUME_WORK)) {
			set_tsk_thread_flag(task, THREAD_FLAG_RESUME_WORK);
#ifndef ZORKA_HOST
			kick_process(task);
#endif
		}
		break;
	case TWA_SIGNAL:
		if (!test_tsk_thread_flag(task, THREAD_FLAG_SIGNAL_NOTIFY)) {
			set_tsk_thread_flag(task, THREAD_FLAG_SIGNAL_NOTIFY);
#ifndef ZORKA_HOST
			if (!wake_up_state(task, TASK_INTERRUPTIBLE))
				kick_process(task);
#endif
		}
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
}

} // namespace

int task_work_add(task_struct *task, callback_head *work, task_work_notify_mode mode)
{
	callback_head *head = __atomic_load_n(&task->task_works, __ATOMIC_RELAXED);
	do {
		if (unlikely(head == &task_work_closed))
			return -ESRCH;
		work->next = head;
	} while (!__atomic_compare_exchange_n(&task->task_works, &head, work, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	task_work_notify(task, mode);
	return 0;
}

callback_head *task_work_cancel_match(task_struct *task, bool (*match)(callback_head *, void *data),
				      void *data)
{
	if (!__atomic_load_n(&task->task_works, __ATOMIC_RELAXED))
		return nullptr;
	callback_head **pprev = &task->task_works;
	callback_head *work;
	irqsave_guard g(&task->pi_lock);
	while ((work = __atomic_load_n(pprev, __ATOMIC_ACQUIRE))) {
		if (!match(work, data)) {
			pprev = &work->next;
		} else {
			callback_head *expected = work;
			if (__atomic_compare_exchange_n(pprev, &expected, work->next, false,
							__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
				break;
		}
	}
	return work;
}

callback_head *task_work_cancel(task_struct *task, void (*func)(callback_head *))
{
	return task_work_cancel_match(task, task_work_func_match, (void *)func);
}

void __task_work_run(task_struct *task)
{
	for (;;) {
		callback_head *work = __atomic_load_n(&task->task_works, __ATOMIC_RELAXED);
		callback_head *head;
		// Closed already: the sentinel is no work to take.
		if (work == &task_work_closed)
			return;
		do {
			head = nullptr;
			if (!work) {
				if (task->flags & TF_EXITING)
					head = &task_work_closed;
				else
					return;
			}
		} while (!__atomic_compare_exchange_n(&task->task_works, &work, head, false,
						      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
		if (!work)
			return;
		// Wait out a cancellation that is walking the list.
		{
			irqsave_guard g(&task->pi_lock);
		}
		do {
			callback_head *next = work->next;
			work->func(work);
			work = next;
		} while (work);
	}
}

} // namespace zorka
