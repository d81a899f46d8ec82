// Counting semaphores. While waiters are queued `count` stays 0: `up` hands
// its unit to the first waiter directly.
#include <zorka/errno.h>
#include <zorka/semaphore.h>
#include <zorka/sched.h>
#include <zorka/sched/signal.h>
#include <zorka/wait.h>

namespace zorka {

namespace {
struct semaphore_waiter {
	list_head list;
	task_struct *task;
	bool up;
};
} // namespace

// With `lock` held and interrupts masked; returns with them again.
static int ___down_common(semaphore *sem, unsigned int state, long timeout) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	semaphore_waiter waiter;
	list_add_tail(&waiter.list, &sem->wait_list);
	waiter.task = current;
	waiter.up = false;

	for (;;) {
		if (signal_pending_state(state, current))
			goto interrupted;
		if (unlikely(timeout <= 0))
			goto timed_out;
		__set_current_state(state);
		raw_spin_unlock_irq(&sem->lock);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irq(&sem->lock);
		// A unit handed over wins over a signal or the time running out.
		if (waiter.up)
			return 0;
	}

timed_out:
	list_del(&waiter.list);
	return -ETIME;
interrupted:
	list_del(&waiter.list);
	return -EINTR;
}

static __noinline void __down(semaphore *sem) { (void)___down_common(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); }
static __noinline int __down_interruptible(semaphore *sem) { return ___down_common(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); }
static __noinline int __down_killable(semaphore *sem) { return ___down_common(sem, TASK_KILLABLE, MAX_SCHEDULE_TIMEOUT); }
static __noinline int __down_timeout(semaphore *sem, long timeout) { return ___down_common(sem, TASK_UNINTERRUPTIBLE, timeout); }

void down(semaphore *sem)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		__down(sem);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
}

int down_interruptible(semaphore *sem)
{
	unsigned long flags;
	int result = 0;
	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_interruptible(sem);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return result;
}

int down_killable(semaphore *sem)
{
	unsigned long flags;
	int result = 0;
	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_killable(sem);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return result;
}

int down_trylock(semaphore *sem)
{
	unsigned long flags;
	int count;
	raw_spin_lock_irqsave(&sem->lock, flags);
	count = (int)sem->count - 1;
	if (likely(count >= 0))
		sem->count = (unsigned int)count;
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return count < 0;
}

int down_timeout(semaphore *sem, long timeout)
{
	unsigned long flags;
	int result = 0;
	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_timeout(sem, timeout);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return result;
}

static __noinline void __up(semaphore *sem)
{
	auto *waiter = list_first_entry(&sem->wait_list, semaphore_waiter, list);
	list_del(&waiter->list);
	waiter->up = true;
	wake_up_process(waiter->task);
}

void up(semaphore *sem)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(list_empty(&sem->wait_list)))
		sem->count++;
	else
		__up(sem);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
}

} // namespace zorka
