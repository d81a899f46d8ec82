// Sleeping with time-outs: a timer-wheel timer (jiffies) or an on-stack
// hrtimer sleeper wakes the task after the time-out; the task state set
// before the call decides which other wake-ups end the sleep early. The
// on-stack timers are always dead when these functions return.
#include <zorka/hrtimer.h>
#include <zorka/jiffies.h>
#include <zorka/printk.h>
#include <zorka/sched.h>
#include <zorka/timekeeping.h>
#include <zorka/timer.h>
#include <zorka/wait.h>
#include <asm/processor.h>

#include "tick-internal.h"

namespace zorka {

namespace {

struct process_timer {
	timer_list timer;
	task_struct *task;
};

void process_timeout(timer_list *t)
{
	process_timer *timeout = container_of(t, process_timer, timer);
	wake_up_process(timeout->task);
}

} // namespace

long schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		printk(KERN_ERR "schedule_timeout: wrong timeout value %lx\n", (unsigned long)timeout);
		dump_stack();
		set_current_state(TASK_RUNNING);
		return 0;
	}

	unsigned long expire = (unsigned long)timeout + jiffies;
	process_timer timer;
	timer.task = time_current_task();
	timer_setup(&timer.timer, process_timeout, 0);
	__mod_timer(&timer.timer, expire, MOD_TIMER_NOTPENDING);
	schedule();
	del_timer_sync(&timer.timer);

	long left = (long)(expire - jiffies);
	return left < 0 ? 0 : left;
}

long schedule_timeout_interruptible(long timeout)
{
	set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_uninterruptible(long timeout)
{
	set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_killable(long timeout)
{
	set_current_state(TASK_KILLABLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_idle(long timeout)
{
	set_current_state(TASK_IDLE);
	return schedule_timeout(timeout);
}

void msleep(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;
	while (timeout)
		timeout = (unsigned long)schedule_timeout_uninterruptible((long)timeout);
}

unsigned long msleep_interruptible(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;
	while (timeout && !signal_pending_current()) {
		set_current_state(TASK_INTERRUPTIBLE);
		timeout = (unsigned long)schedule_timeout((long)timeout);
	}
	return jiffies_to_msecs(timeout);
}

int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, hrtimer_mode mode, clockid_t clock_id)
{
	if (!expires) {
		schedule();
		return -4;
	}
	if (!*expires) {
		set_current_state(TASK_RUNNING);
		return 0;
	}

	hrtimer_sleeper t;
	hrtimer_init_sleeper(&t, clock_id, mode);
	hrtimer_set_expires_range_ns(&t.timer, *expires, delta);
	hrtimer_sleeper_start_expires(&t, mode);

	if (__atomic_load_n(&t.task, __ATOMIC_ACQUIRE))
		schedule();

	while (hrtimer_try_to_cancel(&t.timer) < 0)
		cpu_relax();
	set_current_state(TASK_RUNNING);
	return __atomic_load_n(&t.task, __ATOMIC_ACQUIRE) ? -4 : 0;
}

int schedule_hrtimeout_range(ktime_t *expires, u64 delta, hrtimer_mode mode)
{
	return schedule_hrtimeout_range_clock(expires, delta, mode, CLOCK_MONOTONIC);
}

int schedule_hrtimeout(ktime_t *expires, hrtimer_mode mode)
{
	return schedule_hrtimeout_range(expires, 0, mode);
}

void usleep_range_state(unsigned long min, unsigned long max, unsigned int state)
{
	ktime_t exp = ktime_add_ns(ktime_get(), (u64)min * NSEC_PER_USEC);
	u64 delta = (u64)(max - min) * NSEC_PER_USEC;

	for (;;) {
		set_current_state(state);
		// A wake-up before the time-out sleeps again to the same end.
		if (!schedule_hrtimeout_range(&exp, delta, HRTIMER_MODE_ABS))
			break;
	}
}

} // namespace zorka
