// Reader/writer semaphores.
//
// The count-word protocol (readers add before they check, grants made by the
// waker on the sleeper's behalf) is beyond clang's lock analysis: it is off
// in this file.
#include <asm/processor.h>
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/jiffies.h>
#include <zorka/rcupdate.h>
#include <zorka/rwsem.h>
#include <zorka/sched.h>
#include <zorka/sched/clock.h>
#include <zorka/sched/signal.h>

namespace zorka {

namespace {

enum rwsem_waiter_type { RWSEM_WAITING_FOR_WRITE = 0, RWSEM_WAITING_FOR_READ = 1 };
enum rwsem_wake_type { RWSEM_WAKE_ANY = 0, RWSEM_WAKE_READERS = 1, RWSEM_WAKE_READ_OWNED = 2 };
enum owner_state { OWNER_NULL = 1, OWNER_WRITER = 2, OWNER_READER = 4, OWNER_NONSPINNABLE = 8 };
constexpr int OWNER_SPINNABLE = OWNER_NULL | OWNER_WRITER | OWNER_READER;

struct rwsem_waiter {
	list_head list;
	task_struct *task;
	rwsem_waiter_type type;
	unsigned long timeout;
	unsigned long last_rowner;
	bool handoff_set;
};

long *cnt(rw_semaphore *sem) { return &sem->count.counter; }
long count_read(rw_semaphore *sem) { return __atomic_load_n(cnt(sem), __ATOMIC_RELAXED); }
unsigned long *own(rw_semaphore *sem) { return (unsigned long *)&sem->owner.counter; }
unsigned long owner_read(rw_semaphore *sem) { return __atomic_load_n(own(sem), __ATOMIC_RELAXED); }

bool rt_task(task_struct *p) { return READ_ONCE(p->prio) < MAX_RT_PRIO; }
bool wake_q_empty(wake_q_head *q) { return q->first == WAKE_Q_TAIL; }

void rwsem_set_owner(rw_semaphore *sem) { __atomic_store_n(own(sem), (unsigned long)current, __ATOMIC_RELAXED); }
void rwsem_clear_owner(rw_semaphore *sem) { __atomic_store_n(own(sem), 0UL, __ATOMIC_RELAXED); }

// The last reader, as a hint; the non-spinnable bit stays.
void __rwsem_set_reader_owned(rw_semaphore *sem, task_struct *owner)
{
	unsigned long val = (unsigned long)owner | RWSEM_READER_OWNED | (owner_read(sem) & RWSEM_NONSPINNABLE);
	__atomic_store_n(own(sem), val, __ATOMIC_RELAXED);
}
void rwsem_set_reader_owned(rw_semaphore *sem) { __rwsem_set_reader_owned(sem, current); }

bool rwsem_test_oflags(rw_semaphore *sem, unsigned long flags) { return owner_read(sem) & flags; }

void rwsem_set_nonspinnable(rw_semaphore *sem)
{
	unsigned long owner = owner_read(sem);
	do {
		if (!(owner & RWSEM_READER_OWNED) || (owner & RWSEM_NONSPINNABLE))
			return;
	} while (!__atomic_compare_exchange_n(own(sem), &owner, owner | RWSEM_NONSPINNABLE, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
}

void clear_nonspinnable(rw_semaphore *sem)
{
	if (owner_read(sem) & RWSEM_NONSPINNABLE)
		__atomic_fetch_and(own(sem), ~RWSEM_NONSPINNABLE, __ATOMIC_RELAXED);
}

rwsem_waiter *rwsem_first_waiter(rw_semaphore *sem) { return list_first_entry(&sem->wait_list, rwsem_waiter, list); }

// The waiters and hand-off flags go with the last waiter.
void rwsem_del_waiter(rw_semaphore *sem, rwsem_waiter *waiter)
{
	list_del(&waiter->list);
	if (list_empty(&sem->wait_list))
		__atomic_fetch_and(cnt(sem), ~(RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF), __ATOMIC_RELAXED);
}

// With wait_lock held: grants the lock to the readers at the front (up to
// MAX_READERS_WAKEUP of them, writers keep their place) or, with
// RWSEM_WAKE_ANY, marks a first writer for waking; it takes the lock itself.
void rwsem_mark_wake(rw_semaphore *sem, rwsem_wake_type wake_type, wake_q_head *wake_q)
{
	rwsem_waiter *waiter = rwsem_first_waiter(sem), *tmp;
	long oldcount, woken = 0, adjustment = 0;
	LIST_HEAD(wlist);

	if (waiter->type == RWSEM_WAITING_FOR_WRITE) {
		if (wake_type == RWSEM_WAKE_ANY)
			wake_q_add(wake_q, waiter->task);
		return;
	}
	if (unlikely(count_read(sem) < 0))
		return;

	if (wake_type != RWSEM_WAKE_READ_OWNED) {
		adjustment = RWSEM_READER_BIAS;
		oldcount = __atomic_fetch_add(cnt(sem), adjustment, __ATOMIC_SEQ_CST);
		if (unlikely(oldcount & RWSEM_WRITER_MASK)) {
			// A writer got in first; a reader that waited long
			// enough asks for the next turn.
			if (!(oldcount & RWSEM_FLAG_HANDOFF) && time_after(get_jiffies(), waiter->timeout))
				adjustment -= RWSEM_FLAG_HANDOFF;
			__atomic_fetch_add(cnt(sem), -adjustment, __ATOMIC_RELAXED);
			return;
		}
		__rwsem_set_reader_owned(sem, waiter->task);
	}

	list_for_each_entry_safe(waiter, tmp, &sem->wait_list, list) {
		if (waiter->type == RWSEM_WAITING_FOR_WRITE)
			continue;
		woken++;
		list_move_tail(&waiter->list, &wlist);
		if (woken >= MAX_READERS_WAKEUP)
			break;
	}

	adjustment = woken * RWSEM_READER_BIAS - adjustment;
	oldcount = count_read(sem);
	if (list_empty(&sem->wait_list)) {
		adjustment -= RWSEM_FLAG_WAITERS;
		if (oldcount & RWSEM_FLAG_HANDOFF)
			adjustment -= RWSEM_FLAG_HANDOFF;
	} else if (woken && (oldcount & RWSEM_FLAG_HANDOFF)) {
		adjustment -= RWSEM_FLAG_HANDOFF;
	}
	if (adjustment)
		__atomic_fetch_add(cnt(sem), adjustment, __ATOMIC_RELAXED);

	list_for_each_entry_safe(waiter, tmp, &wlist, list) {
		task_struct *tsk = waiter->task;
		get_task_struct(tsk);
		list_del(&waiter->list);
		// The grant: after this store the waiter may return and its
		// stack frame go away.
		__atomic_store_n(&waiter->task, nullptr, __ATOMIC_RELEASE);
		wake_q_add_safe(wake_q, tsk);
	}
}

// ---- optimistic spinning of writers ----

int rwsem_owner_state(unsigned long owner)
{
	if (owner & RWSEM_NONSPINNABLE)
		return OWNER_NONSPINNABLE;
	if (owner & RWSEM_READER_OWNED)
		return OWNER_READER;
	return (owner & ~RWSEM_OWNER_FLAGS_MASK) ? OWNER_WRITER : OWNER_NULL;
}

bool rwsem_can_spin_on_owner(rw_semaphore *sem)
{
	if (need_resched())
		return false;
	bool ret = true;
	preempt_disable();
	rcu_read_lock();
	unsigned long owner = owner_read(sem);
	auto *task = (task_struct *)(owner & ~RWSEM_OWNER_FLAGS_MASK);
	if (owner & RWSEM_NONSPINNABLE)
		ret = false;
	else if (!(owner & RWSEM_READER_OWNED) && task)
		ret = __atomic_load_n(&task->on_cpu, __ATOMIC_RELAXED) != 0;
	rcu_read_unlock();
	preempt_enable();
	return ret;
}

int rwsem_spin_on_owner(rw_semaphore *sem)
{
	unsigned long owner = owner_read(sem);
	int state = rwsem_owner_state(owner);
	if (state != OWNER_WRITER)
		return state;
	auto *task = (task_struct *)(owner & ~RWSEM_OWNER_FLAGS_MASK);
	rcu_read_lock();
	for (;;) {
		unsigned long now = owner_read(sem);
		if (now != owner) {
			state = rwsem_owner_state(now);
			break;
		}
		if (need_resched() || !__atomic_load_n(&task->on_cpu, __ATOMIC_RELAXED)) {
			state = OWNER_NONSPINNABLE;
			break;
		}
		cpu_relax();
	}
	rcu_read_unlock();
	return state;
}

bool rwsem_try_write_lock_unqueued(rw_semaphore *sem)
{
	long count = count_read(sem);
	while (!(count & (RWSEM_LOCK_MASK | RWSEM_FLAG_HANDOFF))) {
		if (__atomic_compare_exchange_n(cnt(sem), &count, count | RWSEM_WRITER_LOCKED, false,
						__ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
			rwsem_set_owner(sem);
			return true;
		}
	}
	return false;
}

// How long a writer may spin on readers: 10 to 25 microseconds by their
// number.
u64 rwsem_rspin_threshold(rw_semaphore *sem)
{
	int readers = (int)(count_read(sem) >> RWSEM_READER_SHIFT);
	if (readers > 30)
		readers = 30;
	return local_clock() + (u64)(20 + readers) * 500;
}

bool rwsem_optimistic_spin(rw_semaphore *sem)
{
	bool taken = false;
	int prev_owner_state = OWNER_NULL;
	int loop = 0;
	u64 rspin_threshold = 0;

	preempt_disable();
	if (!osq_lock(&sem->osq))
		goto done;
	for (;;) {
		int owner_state = rwsem_spin_on_owner(sem);
		if (!(owner_state & OWNER_SPINNABLE))
			break;
		taken = rwsem_try_write_lock_unqueued(sem);
		if (taken)
			break;
		if (owner_state == OWNER_READER) {
			if (prev_owner_state != OWNER_READER) {
				if (rwsem_test_oflags(sem, RWSEM_NONSPINNABLE))
					break;
				rspin_threshold = rwsem_rspin_threshold(sem);
				loop = 0;
			} else if (!(++loop & 0xf) && local_clock() > rspin_threshold) {
				rwsem_set_nonspinnable(sem);
				break;
			}
		}
		if (owner_state != OWNER_WRITER) {
			if (need_resched())
				break;
			if (rt_task(current) && prev_owner_state != OWNER_WRITER)
				break;
		}
		prev_owner_state = owner_state;
		cpu_relax();
	}
	osq_unlock(&sem->osq);
done:
	preempt_enable();
	return taken;
}

// With wait_lock held. Fails while another waiter holds the hand-off, or
// while the lock is held and this waiter may not yet claim it.
bool rwsem_try_write_lock(rw_semaphore *sem, rwsem_waiter *waiter)
{
	bool first = rwsem_first_waiter(sem) == waiter;
	long count = count_read(sem), new_;

	do {
		bool has_handoff = count & RWSEM_FLAG_HANDOFF;
		if (has_handoff) {
			if (!first)
				return false;
			waiter->handoff_set = true; // the first waiter inherits it
		}
		new_ = count;
		if (count & RWSEM_LOCK_MASK) {
			if (has_handoff || (!rt_task(waiter->task) && !time_after(get_jiffies(), waiter->timeout)))
				return false;
			new_ |= RWSEM_FLAG_HANDOFF;
		} else {
			new_ |= RWSEM_WRITER_LOCKED;
			new_ &= ~RWSEM_FLAG_HANDOFF;
			if (list_is_singular(&sem->wait_list))
				new_ &= ~RWSEM_FLAG_WAITERS;
		}
	} while (!__atomic_compare_exchange_n(cnt(sem), &count, new_, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED));

	if (new_ & RWSEM_FLAG_HANDOFF) {
		waiter->handoff_set = true;
		return false;
	}
	list_del(&waiter->list);
	rwsem_set_owner(sem);
	return true;
}

// ---- slow paths ----

int rwsem_down_read_slowpath(rw_semaphore *sem, long count, unsigned int state)
{
	long adjustment = -RWSEM_READER_BIAS;
	long rcnt = count >> RWSEM_READER_SHIFT;
	bool set_waiters = false;
	rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);

	// Readers steal a free lock, unless the lock is owned by several
	// readers already (a sleeping waiter would starve).
	if ((owner_read(sem) & RWSEM_READER_OWNED) && rcnt > 1 && !(count & RWSEM_WRITER_LOCKED))
		goto queue;
	if (!(count & (RWSEM_WRITER_LOCKED | RWSEM_FLAG_HANDOFF))) {
		rwsem_set_reader_owned(sem);
		if (rcnt == 1 && (count & RWSEM_FLAG_WAITERS)) {
			raw_spin_lock_irq(&sem->wait_lock);
			if (!list_empty(&sem->wait_list))
				rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
			raw_spin_unlock_irq(&sem->wait_lock);
			wake_up_q(&wake_q);
		}
		return 0;
	}

queue:
	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_READ;
	waiter.timeout = get_jiffies() + 1;
	waiter.last_rowner = 0;
	waiter.handoff_set = false;

	raw_spin_lock_irq(&sem->wait_lock);
	if (list_empty(&sem->wait_list)) {
		if (!(count_read(sem) & (RWSEM_WRITER_LOCKED | RWSEM_FLAG_HANDOFF))) {
			__atomic_thread_fence(__ATOMIC_ACQUIRE);
			raw_spin_unlock_irq(&sem->wait_lock);
			rwsem_set_reader_owned(sem);
			return 0;
		}
		adjustment += RWSEM_FLAG_WAITERS;
		set_waiters = true;
	}
	// velmora_vh_alter_rwsem_list_add(&waiter, sem, &already_on_list)
	list_add_tail(&waiter.list, &sem->wait_list);

	count = __atomic_add_fetch(cnt(sem), adjustment, __ATOMIC_SEQ_CST);
	if (!(count & RWSEM_LOCK_MASK)) {
		clear_nonspinnable(sem);
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	} else if (set_waiters && !(count & RWSEM_WRITER_LOCKED)) {
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	}
	// velmora_vh_rwsem_wake(sem)
	raw_spin_unlock_irq(&sem->wait_lock);
	wake_up_q(&wake_q);
	// velmora_vh_rwsem_read_wait_start(sem)

	for (;;) {
		set_current_state(state);
		if (!__atomic_load_n(&waiter.task, __ATOMIC_ACQUIRE))
			break; // granted
		if (signal_pending_state(state, current)) {
			raw_spin_lock_irq(&sem->wait_lock);
			if (waiter.task) {
				rwsem_del_waiter(sem, &waiter);
				raw_spin_unlock_irq(&sem->wait_lock);
				__set_current_state(TASK_RUNNING);
				// velmora_vh_rwsem_read_wait_finish(sem)
				return -EINTR;
			}
			// The grant wins over the signal.
			raw_spin_unlock_irq(&sem->wait_lock);
			break;
		}
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	// velmora_vh_rwsem_read_wait_finish(sem)
	return 0;
}

int rwsem_down_write_slowpath(rw_semaphore *sem, unsigned int state)
{
	rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);

	if (rwsem_can_spin_on_owner(sem) && rwsem_optimistic_spin(sem))
		return 0;

	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_WRITE;
	waiter.timeout = get_jiffies() + 1;
	waiter.last_rowner = 0;
	waiter.handoff_set = false;

	raw_spin_lock_irq(&sem->wait_lock);
	// velmora_vh_alter_rwsem_list_add(&waiter, sem, &already_on_list)
	list_add_tail(&waiter.list, &sem->wait_list);

	if (rwsem_first_waiter(sem) != &waiter) {
		long count = count_read(sem);
		// Readers ahead of us may be let in while no writer holds it.
		if (!(count & RWSEM_WRITER_LOCKED)) {
			rwsem_mark_wake(sem, (count & RWSEM_READER_MASK) ? RWSEM_WAKE_READERS : RWSEM_WAKE_ANY,
					&wake_q);
			if (!wake_q_empty(&wake_q)) {
				raw_spin_unlock_irq(&sem->wait_lock);
				wake_up_q(&wake_q);
				wake_q_init(&wake_q);
				raw_spin_lock_irq(&sem->wait_lock);
			}
		}
	} else {
		__atomic_fetch_or(cnt(sem), RWSEM_FLAG_WAITERS, __ATOMIC_SEQ_CST);
	}
	// velmora_vh_rwsem_wake(sem), velmora_vh_rwsem_write_wait_start(sem)
	set_current_state(state);

	for (;;) {
		if (rwsem_try_write_lock(sem, &waiter))
			break;
		raw_spin_unlock_irq(&sem->wait_lock);
		if (signal_pending_state(state, current))
			goto out_nolock;
		if (waiter.handoff_set) {
			// The lock comes to us next: spin on its owner once.
			preempt_disable();
			int owner_state = rwsem_spin_on_owner(sem);
			preempt_enable();
			if (owner_state == OWNER_NULL)
				goto trylock_again;
		}
		schedule();
		set_current_state(state);
trylock_again:
		raw_spin_lock_irq(&sem->wait_lock);
	}
	__set_current_state(TASK_RUNNING);
	// velmora_vh_rwsem_write_wait_finish(sem)
	raw_spin_unlock_irq(&sem->wait_lock);
	return 0;

out_nolock:
	__set_current_state(TASK_RUNNING);
	// velmora_vh_rwsem_write_wait_finish(sem)
	raw_spin_lock_irq(&sem->wait_lock);
	rwsem_del_waiter(sem, &waiter);
	if (!list_empty(&sem->wait_list))
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	raw_spin_unlock_irq(&sem->wait_lock);
	wake_up_q(&wake_q);
	return -EINTR;
}

void rwsem_wake(rw_semaphore *sem)
{
	unsigned long flags;
	DEFINE_WAKE_Q(wake_q);
	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	if (!list_empty(&sem->wait_list))
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
	wake_up_q(&wake_q);
}

void rwsem_downgrade_wake(rw_semaphore *sem)
{
	unsigned long flags;
	DEFINE_WAKE_Q(wake_q);
	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	if (!list_empty(&sem->wait_list))
		rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
	wake_up_q(&wake_q);
}

// The reader fast path: the reader unit stays added when it fails.
bool rwsem_read_trylock(rw_semaphore *sem, long *cntp)
{
	*cntp = __atomic_add_fetch(cnt(sem), RWSEM_READER_BIAS, __ATOMIC_ACQUIRE);
	if (WARN_ON_ONCE(*cntp < 0))
		rwsem_set_nonspinnable(sem);
	if (!(*cntp & RWSEM_READ_FAILED_MASK)) {
		rwsem_set_reader_owned(sem);
		return true;
	}
	return false;
}

bool rwsem_write_trylock(rw_semaphore *sem)
{
	long zero = 0;
	if (__atomic_compare_exchange_n(cnt(sem), &zero, RWSEM_WRITER_LOCKED, false, __ATOMIC_ACQUIRE,
					__ATOMIC_RELAXED)) {
		rwsem_set_owner(sem);
		return true;
	}
	return false;
}

int __down_read_common(rw_semaphore *sem, unsigned int state)
{
	long count;
	if (!rwsem_read_trylock(sem, &count))
		return rwsem_down_read_slowpath(sem, count, state);
	return 0;
}

int __down_write_common(rw_semaphore *sem, unsigned int state)
{
	if (unlikely(!rwsem_write_trylock(sem)))
		return rwsem_down_write_slowpath(sem, state);
	return 0;
}

} // namespace

void __init_rwsem(rw_semaphore *sem, const char *, void *)
{
	__atomic_store_n(cnt(sem), 0L, __ATOMIC_RELAXED);
	__atomic_store_n(own(sem), 0UL, __ATOMIC_RELAXED);
	osq_lock_init(&sem->osq);
	raw_spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->wait_list);
	// velmora_vh_rwsem_init(sem)
}

void down_read(rw_semaphore *sem) { (void)__down_read_common(sem, TASK_UNINTERRUPTIBLE); }
int down_read_interruptible(rw_semaphore *sem) { return __down_read_common(sem, TASK_INTERRUPTIBLE); }
int down_read_killable(rw_semaphore *sem) { return __down_read_common(sem, TASK_KILLABLE); }

int down_read_trylock(rw_semaphore *sem)
{
	long tmp = 0;
	do {
		if (__atomic_compare_exchange_n(cnt(sem), &tmp, tmp + RWSEM_READER_BIAS, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED)) {
			rwsem_set_reader_owned(sem);
			return 1;
		}
	} while (!(tmp & RWSEM_READ_FAILED_MASK));
	return 0;
}

void up_read(rw_semaphore *sem)
{
	long tmp = __atomic_add_fetch(cnt(sem), -RWSEM_READER_BIAS, __ATOMIC_RELEASE);
	if (unlikely((tmp & (RWSEM_LOCK_MASK | RWSEM_FLAG_WAITERS)) == RWSEM_FLAG_WAITERS)) {
		clear_nonspinnable(sem);
		rwsem_wake(sem);
	}
}

void down_write(rw_semaphore *sem) ZORKA_NO_THREAD_SAFETY_ANALYSIS { (void)__down_write_common(sem, TASK_UNINTERRUPTIBLE); }

int down_write_killable(rw_semaphore *sem) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	return __down_write_common(sem, TASK_KILLABLE);
}

int down_write_trylock(rw_semaphore *sem) ZORKA_NO_THREAD_SAFETY_ANALYSIS { return rwsem_write_trylock(sem); }

void up_write(rw_semaphore *sem) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	// velmora_vh_rwsem_write_finished(sem)
	rwsem_clear_owner(sem);
	long tmp = __atomic_fetch_add(cnt(sem), -RWSEM_WRITER_LOCKED, __ATOMIC_RELEASE);
	if (unlikely(tmp & RWSEM_FLAG_WAITERS))
		rwsem_wake(sem);
}

void downgrade_write(rw_semaphore *sem) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	// velmora_vh_rwsem_write_finished(sem)
	long tmp = __atomic_fetch_add(cnt(sem), -RWSEM_WRITER_LOCKED + RWSEM_READER_BIAS, __ATOMIC_RELEASE);
	rwsem_set_reader_owned(sem);
	if (tmp & RWSEM_FLAG_WAITERS)
		rwsem_downgrade_wake(sem);
}

} // namespace zorka
