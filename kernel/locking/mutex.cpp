// Mutexes.
//
// The protocol on `owner` (and the hand-off between unlocker and first
// waiter) is too involved for clang's lock analysis: it is off here.
#include <asm/processor.h>
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/mutex.h>
#include <zorka/rcupdate.h>
#include <zorka/sched.h>
#include <zorka/sched/signal.h>

namespace zorka {

void __mutex_init(mutex *lock, const char *, void *)
{
	__atomic_store_n(&lock->owner.counter, 0L, __ATOMIC_RELAXED);
	raw_spin_lock_init(&lock->wait_lock);
	osq_lock_init(&lock->osq);
	INIT_LIST_HEAD(&lock->wait_list);
	// velmora_vh_mutex_init(lock): no handlers attach yet.
}

static unsigned long owner_word(mutex *lock) { return (unsigned long)__atomic_load_n(&lock->owner.counter, __ATOMIC_RELAXED); }

static bool owner_cas(mutex *lock, unsigned long *old, unsigned long new_, int order)
{
	return __atomic_compare_exchange_n((unsigned long *)&lock->owner.counter, old, new_, false, order,
					   __ATOMIC_RELAXED);
}

// Takes the lock if it is free, or completes a hand-off to the current
// task. With `handoff`, a first waiter that finds another owner asks for
// the next unlock to hand the lock over. Returns null when acquired, else
// the owning task.
static task_struct *__mutex_trylock_common(mutex *lock, bool handoff)
{
	unsigned long curr = (unsigned long)current;
	unsigned long owner = owner_word(lock);

	for (;;) {
		unsigned long flags = owner & MUTEX_FLAGS;
		unsigned long task = owner & ~MUTEX_FLAGS;

		if (task) {
			if (task == curr && (flags & MUTEX_FLAG_PICKUP)) {
				if (owner_cas(lock, &owner, curr | (flags & ~MUTEX_FLAG_PICKUP), __ATOMIC_ACQUIRE))
					return nullptr;
				continue;
			}
			if (handoff && !(flags & (MUTEX_FLAG_PICKUP | MUTEX_FLAG_HANDOFF))) {
				if (!owner_cas(lock, &owner, owner | MUTEX_FLAG_HANDOFF, __ATOMIC_RELAXED))
					continue;
			}
			return (task_struct *)task;
		}
		if (owner_cas(lock, &owner, curr | flags, __ATOMIC_ACQUIRE))
			return nullptr;
	}
}

static bool __mutex_trylock(mutex *lock) { return !__mutex_trylock_common(lock, false); }

static bool __mutex_trylock_fast(mutex *lock)
{
	unsigned long zero = 0;
	return owner_cas(lock, &zero, (unsigned long)current, __ATOMIC_ACQUIRE);
}

static bool __mutex_unlock_fast(mutex *lock)
{
	unsigned long curr = (unsigned long)current;
	return owner_cas(lock, &curr, 0, __ATOMIC_RELEASE);
}

static bool __mutex_waiter_is_first(mutex *lock, mutex_waiter *waiter)
{
	return list_first_entry(&lock->wait_list, mutex_waiter, list) == waiter;
}

static void __mutex_add_waiter(mutex *lock, mutex_waiter *waiter, list_head *list)
{
	bool already_on_list = false;
	// velmora_vh_alter_mutex_list_add(lock, waiter, list, &already_on_list)
	if (!already_on_list)
		list_add_tail(&waiter->list, list);
	if (__mutex_waiter_is_first(lock, waiter))
		__atomic_fetch_or((unsigned long *)&lock->owner.counter, MUTEX_FLAG_WAITERS, __ATOMIC_SEQ_CST);
}

static void __mutex_remove_waiter(mutex *lock, mutex_waiter *waiter)
{
	list_del(&waiter->list);
	if (list_empty(&lock->wait_list))
		__atomic_fetch_and((unsigned long *)&lock->owner.counter, ~MUTEX_FLAGS, __ATOMIC_SEQ_CST);
}

// Spins while `owner` holds the lock and runs; true when the owner field
// changed, false when spinning must stop.
static bool mutex_spin_on_owner(mutex *lock, task_struct *owner, mutex_waiter *waiter)
{
	bool ret = true;
	rcu_read_lock();
	while (__mutex_owner(lock) == owner) {
		if (!__atomic_load_n(&owner->on_cpu, __ATOMIC_RELAXED) || need_resched()) {
			ret = false;
			break;
		}
		if (!waiter && (owner_word(lock) & MUTEX_FLAG_WAITERS)) {
			ret = false;
			break;
		}
		if (waiter && !__mutex_waiter_is_first(lock, waiter)) {
			ret = false;
			break;
		}
		cpu_relax();
	}
	rcu_read_unlock();
	return ret;
}

static bool mutex_can_spin_on_owner(mutex *lock)
{
	if (need_resched())
		return false;
	bool ret = true;
	rcu_read_lock();
	task_struct *owner = __mutex_owner(lock);
	if (owner)
		ret = __atomic_load_n(&owner->on_cpu, __ATOMIC_RELAXED) != 0;
	rcu_read_unlock();
	return ret;
}

// With preemption disabled. A new contender queues on `osq` so that only
// one task spins on the owner word; a first waiter spins without it.
static bool mutex_optimistic_spin(mutex *lock, mutex_waiter *waiter)
{
	if (!waiter) {
		if (!mutex_can_spin_on_owner(lock))
			goto fail;
		if (!osq_lock(&lock->osq))
			goto fail;
	}
	for (;;) {
		task_struct *owner = __mutex_trylock_common(lock, false);
		if (!owner)
			break;
		if (!mutex_spin_on_owner(lock, owner, waiter))
			goto fail_unlock;
		cpu_relax();
	}
	if (!waiter)
		osq_unlock(&lock->osq);
	return true;

fail_unlock:
	if (!waiter)
		osq_unlock(&lock->osq);
fail:
	if (need_resched()) {
		__set_current_state(TASK_RUNNING);
		schedule_preempt_disabled();
	}
	return false;
}

static int __mutex_lock(mutex *lock, unsigned int state) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	mutex_waiter waiter;
	bool first;

	preempt_disable();
	if (__mutex_trylock(lock) || mutex_optimistic_spin(lock, nullptr)) {
		preempt_enable();
		return 0;
	}

	raw_spin_lock(&lock->wait_lock);
	if (__mutex_trylock(lock)) {
		raw_spin_unlock(&lock->wait_lock);
		preempt_enable();
		return 0;
	}

	waiter.task = current;
	waiter.ww_ctx = nullptr;
	__mutex_add_waiter(lock, &waiter, &lock->wait_list);
	// velmora_vh_mutex_wait_start(lock)
	set_current_state(state);

	for (;;) {
		if (__mutex_trylock(lock))
			goto acquired;
		if (signal_pending_state(state, current)) {
			__set_current_state(TASK_RUNNING);
			// velmora_vh_mutex_wait_finish(lock)
			__mutex_remove_waiter(lock, &waiter);
			raw_spin_unlock(&lock->wait_lock);
			preempt_enable();
			return -EINTR;
		}
		raw_spin_unlock(&lock->wait_lock);
		schedule_preempt_disabled();

		first = __mutex_waiter_is_first(lock, &waiter);
		set_current_state(state);
		// A woken waiter tries before it looks at signals, and a first
		// waiter that slept once asks for the lock to be handed to it.
		if (!__mutex_trylock_common(lock, first))
			break;
		if (first) {
			if (mutex_optimistic_spin(lock, &waiter))
				break;
		}
		raw_spin_lock(&lock->wait_lock);
	}
	raw_spin_lock(&lock->wait_lock);
acquired:
	__set_current_state(TASK_RUNNING);
	// velmora_vh_mutex_wait_finish(lock)
	__mutex_remove_waiter(lock, &waiter);
	raw_spin_unlock(&lock->wait_lock);
	preempt_enable();
	return 0;
}

static __noinline void __mutex_lock_slowpath(mutex *lock) { __mutex_lock(lock, TASK_UNINTERRUPTIBLE); }
static __noinline int __mutex_lock_interruptible_slowpath(mutex *lock) { return __mutex_lock(lock, TASK_INTERRUPTIBLE); }
static __noinline int __mutex_lock_killable_slowpath(mutex *lock) { return __mutex_lock(lock, TASK_KILLABLE); }

void mutex_lock(mutex *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (!__mutex_trylock_fast(lock))
		__mutex_lock_slowpath(lock);
}

int mutex_lock_interruptible(mutex *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (__mutex_trylock_fast(lock))
		return 0;
	return __mutex_lock_interruptible_slowpath(lock);
}

int mutex_lock_killable(mutex *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (__mutex_trylock_fast(lock))
		return 0;
	return __mutex_lock_killable_slowpath(lock);
}

// The block-I/O plug is flushed here once block devices exist.
void mutex_lock_io(mutex *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	unsigned int old = current->in_iowait;
	current->in_iowait = 1;
	mutex_lock(lock);
	current->in_iowait = old;
}

int mutex_trylock(mutex *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	return __mutex_trylock(lock);
}

static __noinline void __mutex_unlock_slowpath(mutex *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	task_struct *next = nullptr;
	DEFINE_WAKE_Q(wake_q);
	unsigned long owner = owner_word(lock);

	// Release the lock unless the first waiter asked for a hand-off.
	for (;;) {
		if (owner & MUTEX_FLAG_HANDOFF)
			break;
		if (owner_cas(lock, &owner, owner & MUTEX_FLAGS, __ATOMIC_RELEASE)) {
			if (owner & MUTEX_FLAG_WAITERS)
				break;
			return;
		}
	}

	raw_spin_lock(&lock->wait_lock);
	if (!list_empty(&lock->wait_list)) {
		mutex_waiter *waiter = list_first_entry(&lock->wait_list, mutex_waiter, list);
		next = waiter->task;
		wake_q_add(&wake_q, next);
	}
	if (owner & MUTEX_FLAG_HANDOFF) {
		unsigned long old = owner_word(lock);
		for (;;) {
			unsigned long new_ = old & MUTEX_FLAG_WAITERS;
			new_ |= (unsigned long)next;
			if (next)
				new_ |= MUTEX_FLAG_PICKUP;
			if (owner_cas(lock, &old, new_, __ATOMIC_RELEASE))
				break;
		}
	}
	// velmora_vh_mutex_unlock_slowpath(lock)
	raw_spin_unlock(&lock->wait_lock);
	wake_up_q(&wake_q);
}

void mutex_unlock(mutex *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (__mutex_unlock_fast(lock))
		return;
	__mutex_unlock_slowpath(lock);
}

int atomic_dec_and_mutex_lock(atomic_t *cnt, mutex *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	// Not the last reference: just drop it.
	int v = __atomic_load_n(&cnt->counter, __ATOMIC_RELAXED);
	while (v != 1) {
		if (__atomic_compare_exchange_n(&cnt->counter, &v, v - 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			return 0;
	}
	mutex_lock(lock);
	if (__atomic_sub_fetch(&cnt->counter, 1, __ATOMIC_SEQ_CST) != 0) {
		mutex_unlock(lock);
		return 0;
	}
	return 1;
}

} // namespace zorka
