// Sleeping with a time-out, least form until the timer wheel exists: no
// timer can end a bounded sleep, so the sleeper lets other tasks run for
// up to one tick's worth of the local clock, watching its state for a
// wake-up, and then returns as if woken. Callers re-check their condition
// after every return, so a wake-up that lands while the task is briefly
// marked running costs at most that one tick. The timer wheel's version
// replaces this one.
#include <zorka/jiffies.h>
#include <zorka/sched.h>
#include <zorka/sched/clock.h>
#include <zorka/wait.h>

namespace zorka {

__weak long schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout <= 0) {
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	const u64 tick_ns = 1000000000ULL / HZ;
	u64 start = local_clock();
	unsigned int state = READ_ONCE(current->__state);
	while (local_clock() - start < tick_ns) {
		if (READ_ONCE(current->__state) == TASK_RUNNING)
			return timeout;
		__set_current_state(TASK_RUNNING);
		yield();
		set_current_state(state);
	}
	__set_current_state(TASK_RUNNING);
	return timeout - 1;
}

} // namespace zorka
