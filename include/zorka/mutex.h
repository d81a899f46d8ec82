// Sleeping locks.
//
// First form until the scheduler can put a task to sleep: the uncontended
// path is the owner word's compare-and-swap from 0, as the real mutex's, but
// there are no tasks yet, so the owner is a plain non-zero mark and a
// contended lock spins.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

struct ZORKA_CAPABILITY("mutex") mutex {
	unsigned long owner;
};

#define DEFINE_MUTEX(name) ::zorka::mutex name = {0}

inline void mutex_init(mutex *lock) { __atomic_store_n(&lock->owner, 0UL, __ATOMIC_RELAXED); }

inline bool mutex_trylock(mutex *lock) ZORKA_TRY_ACQUIRE(true, lock)
{
	unsigned long expected = 0;
	return __atomic_compare_exchange_n(&lock->owner, &expected, 1UL, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

inline void mutex_lock(mutex *lock) ZORKA_ACQUIRE(lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	while (!mutex_trylock(lock))
		while (__atomic_load_n(&lock->owner, __ATOMIC_RELAXED))
			;
}

inline void mutex_unlock(mutex *lock) ZORKA_RELEASE(lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	__atomic_store_n(&lock->owner, 0UL, __ATOMIC_RELEASE);
}

inline bool mutex_is_locked(mutex *lock) { return __atomic_load_n(&lock->owner, __ATOMIC_RELAXED) != 0; }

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
