// Completions.
#include <zorka/completion.h>
#include <zorka/wait.h>

namespace zorka {

void complete(completion *x)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&x->wait.lock, flags);
	if (x->done != COMPLETION_ALL)
		x->done++;
	swake_up_locked(&x->wait);
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
}

void complete_all(completion *x)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&x->wait.lock, flags);
	x->done = COMPLETION_ALL;
	swake_up_all_locked(&x->wait);
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
}

// Sleeps accounted as I/O wait mark the task around the sleep.
static long sleep_timeout(long timeout, bool io)
{
	if (!io)
		return schedule_timeout(timeout);
	unsigned int old = current->in_iowait;
	current->in_iowait = 1;
	timeout = schedule_timeout(timeout);
	current->in_iowait = old;
	return timeout;
}

static long do_wait_for_common(completion *x, long timeout, unsigned int state, bool io)
	ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (!x->done) {
		swait_queue wait;
		init_swait_queue(&wait);
		do {
			if (signal_pending_state(state, current)) {
				timeout = -ERESTARTSYS;
				break;
			}
			__prepare_to_swait(&x->wait, &wait);
			__set_current_state(state);
			raw_spin_unlock_irq(&x->wait.lock);
			timeout = sleep_timeout(timeout, io);
			raw_spin_lock_irq(&x->wait.lock);
		} while (!x->done && timeout);
		__finish_swait(&x->wait, &wait);
		if (!x->done)
			return timeout;
	}
	if (x->done != COMPLETION_ALL)
		x->done--;
	// A completion that arrives exactly at the time-out still counts.
	return timeout ?: 1;
}

static long wait_for_common_(completion *x, long timeout, unsigned int state, bool io)
	ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	raw_spin_lock_irq(&x->wait.lock);
	timeout = do_wait_for_common(x, timeout, state, io);
	raw_spin_unlock_irq(&x->wait.lock);
	return timeout;
}

long wait_for_common(completion *x, long timeout, unsigned int state)
{
	return wait_for_common_(x, timeout, state, false);
}

long wait_for_common_io(completion *x, long timeout, unsigned int state)
{
	return wait_for_common_(x, timeout, state, true);
}

void wait_for_completion(completion *x) { wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE); }

void wait_for_completion_io(completion *x) { wait_for_common_io(x, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE); }

unsigned long wait_for_completion_timeout(completion *x, unsigned long timeout)
{
	return (unsigned long)wait_for_common(x, (long)timeout, TASK_UNINTERRUPTIBLE);
}

unsigned long wait_for_completion_io_timeout(completion *x, unsigned long timeout)
{
	return (unsigned long)wait_for_common_io(x, (long)timeout, TASK_UNINTERRUPTIBLE);
}

int wait_for_completion_interruptible(completion *x)
{
	long t = wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE);
	return t < 0 ? -ERESTARTSYS : 0;
}

long wait_for_completion_interruptible_timeout(completion *x, unsigned long timeout)
{
	return wait_for_common(x, (long)timeout, TASK_INTERRUPTIBLE);
}

int wait_for_completion_killable(completion *x)
{
	long t = wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_KILLABLE);
	return t < 0 ? -ERESTARTSYS : 0;
}

long wait_for_completion_killable_timeout(completion *x, unsigned long timeout)
{
	return wait_for_common(x, (long)timeout, TASK_KILLABLE);
}

bool try_wait_for_completion(completion *x)
{
	if (!READ_ONCE(x->done))
		return false;
	unsigned long flags;
	bool ret = true;
	raw_spin_lock_irqsave(&x->wait.lock, flags);
	if (!x->done)
		ret = false;
	else if (x->done != COMPLETION_ALL)
		x->done--;
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
	return ret;
}

// Taking the lock waits out a complete() still using the structure.
bool completion_done(completion *x)
{
	if (!READ_ONCE(x->done))
		return false;
	unsigned long flags;
	raw_spin_lock_irqsave(&x->wait.lock, flags);
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
	return true;
}

} // namespace zorka
