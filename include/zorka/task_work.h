// Task work: callbacks a task runs in its own context on its way back to
// user space and when it exits.
#pragma once

#include <zorka/sched.h>
#include <zorka/types.h>

namespace zorka {

enum task_work_notify_mode {
	TWA_NONE,
	TWA_RESUME,
	TWA_SIGNAL,
};

inline void init_task_work(callback_head *twork, void (*func)(callback_head *))
{
	twork->func = func;
}

[[nodiscard]] int task_work_add(task_struct *task, callback_head *twork, task_work_notify_mode mode);
callback_head *task_work_cancel_match(task_struct *task, bool (*match)(callback_head *, void *data),
				      void *data);
callback_head *task_work_cancel(task_struct *task, void (*func)(callback_head *));
// Runs `task`'s queued work; `task` must be the caller's own task.
void __task_work_run(task_struct *task);
#ifndef ZORKA_HOST
inline void task_work_run() { __task_work_run(current); }
#endif

} // namespace zorka
