// Which pending signals end a sleep.
//
// Least form until signals exist: a signal is pending when the task's
// signal or notification thread flag is set; nothing records the kill
// signal yet, so no signal is fatal.
#pragma once

#include <zorka/sched.h>

namespace zorka {

inline bool fatal_signal_pending(task_struct *) { return false; }

// Interruptible sleeps end on any pending signal, killable ones only on a
// fatal one; other states ignore signals.
inline bool signal_pending_state(unsigned int state, task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return false;
	if (!test_tsk_thread_flag(p, THREAD_FLAG_SIGNAL) && !test_tsk_thread_flag(p, THREAD_FLAG_SIGNAL_NOTIFY))
		return false;
	return (state & TASK_INTERRUPTIBLE) || fatal_signal_pending(p);
}

} // namespace zorka
