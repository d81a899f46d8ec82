// Mutexes: the sleeping lock with one owner.
//
// `owner` holds the owning task with three flag bits in its low bits:
// waiters (the unlocker must wake the first waiter), hand-off (the first
// waiter asks for the lock to be handed to it) and pick-up (the lock has been
// handed to the task in the owner field, which alone may complete the
// acquisition). Uncontended lock and unlock are one compare-and-swap each;
// a contender spins while the owner runs on another CPU, then sleeps in
// `wait_list` in arrival order.
#pragma once

#include <zorka/atomic.h>
#include <zorka/compiler.h>
#include <zorka/list.h>
#include <zorka/osq_lock.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

struct task_struct;

struct ZORKA_CAPABILITY("mutex") mutex {
	atomic_long_t owner;
	raw_spinlock_t wait_lock;
	optimistic_spin_queue osq;
	list_head wait_list;
	u64 velmora_oem_data1[2];
};

// On the waiting task's stack.
struct mutex_waiter {
	list_head list;
	task_struct *task;
	void *ww_ctx;
};

constexpr unsigned long MUTEX_FLAG_WAITERS = 0x01;
constexpr unsigned long MUTEX_FLAG_HANDOFF = 0x02;
constexpr unsigned long MUTEX_FLAG_PICKUP = 0x04;
constexpr unsigned long MUTEX_FLAGS = 0x07;

#define __MUTEX_INITIALIZER(name)                                                       \
	{ ATOMIC_LONG_INIT(0), __RAW_SPIN_LOCK_UNLOCKED(name.wait_lock), OSQ_LOCK_UNLOCKED, \
	  { &(name).wait_list, &(name).wait_list }, { 0, 0 } }
#define DEFINE_MUTEX(name) ::zorka::mutex name = __MUTEX_INITIALIZER(name)

void __mutex_init(mutex *lock, const char *name, void *key);
inline void mutex_init(mutex *lock) { __mutex_init(lock, nullptr, nullptr); }

void mutex_lock(mutex *lock) ZORKA_ACQUIRE(lock);
[[nodiscard]] int mutex_lock_interruptible(mutex *lock) ZORKA_TRY_ACQUIRE(0, lock);
[[nodiscard]] int mutex_lock_killable(mutex *lock) ZORKA_TRY_ACQUIRE(0, lock);
void mutex_lock_io(mutex *lock) ZORKA_ACQUIRE(lock);
// 1 when acquired; never sleeps.
int mutex_trylock(mutex *lock) ZORKA_TRY_ACQUIRE(1, lock);
void mutex_unlock(mutex *lock) ZORKA_RELEASE(lock);
// Decrements `cnt`; returns 1 holding the mutex only when it reached 0.
int atomic_dec_and_mutex_lock(atomic_t *cnt, mutex *lock) ZORKA_TRY_ACQUIRE(1, lock);

inline bool mutex_is_locked(mutex *lock)
{
	return (unsigned long)__atomic_load_n(&lock->owner.counter, __ATOMIC_RELAXED) > MUTEX_FLAGS;
}

// The owning task (flags stripped), or null.
inline task_struct *__mutex_owner(mutex *lock)
{
	return (task_struct *)((unsigned long)__atomic_load_n(&lock->owner.counter, __ATOMIC_RELAXED) &
			       ~MUTEX_FLAGS);
}

// Same as mutex_lock/mutex_unlock, for a scope.
class [[nodiscard]] __attribute__((scoped_lockable)) mutex_guard {
public:
	explicit mutex_guard(mutex *l) ZORKA_ACQUIRE(l) : lock_(l) { mutex_lock(l); }
	~mutex_guard() ZORKA_RELEASE() { mutex_unlock(lock_); }
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;

private:
	mutex *lock_;
};

} // namespace zorka
