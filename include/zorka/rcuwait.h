// One task waiting for a condition, woken by others without a lock.
//
// The waker reads the task pointer inside an RCU read-side section, so the
// task cannot be freed under it while it wakes it.
#pragma once

#include <zorka/rcupdate.h>
#include <zorka/sched.h>

namespace zorka {

struct rcuwait {
	task_struct *task;
};

#define __RCUWAIT_INITIALIZER(name) { nullptr }

inline void rcuwait_init(rcuwait *w) { w->task = nullptr; }

inline bool rcuwait_active(rcuwait *w) { return rcu_access_pointer(w->task) != nullptr; }

// Wakes the waiter, if any; 1 when a task was woken.
inline int rcuwait_wake_up(rcuwait *w)
{
	// Orders the caller's condition change before the look at the waiter,
	// pairing with the waiter's barrier between publishing itself and
	// testing the condition.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	int ret = 0;
	rcu_read_lock();
	task_struct *task = rcu_dereference(w->task);
	if (task)
		ret = wake_up_process(task);
	rcu_read_unlock();
	return ret;
}

} // namespace zorka
