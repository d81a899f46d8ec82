// Spinning locks.
//
// First form until the locking work brings the queued lock: the word is 0
// when free and the uncontended path is one compare-and-swap of 0 to 1 (as
// the queued lock's), but contention just spins on the word. There is no
// preemption yet, so taking a lock does not touch a preemption count.
#pragma once

#include <asm/irqflags.h>
#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

struct ZORKA_CAPABILITY("spinlock") raw_spinlock_t {
	u32 val;
};
using spinlock_t = raw_spinlock_t;
static_assert(sizeof(spinlock_t) == 4);

#define __SPIN_LOCK_UNLOCKED(name) ::zorka::spinlock_t{0}
#define DEFINE_SPINLOCK(name) ::zorka::spinlock_t name = __SPIN_LOCK_UNLOCKED(name)

inline void spin_lock_init(spinlock_t *lock)
{
	__atomic_store_n(&lock->val, 0, __ATOMIC_RELAXED);
}

void queued_spin_lock_slowpath(spinlock_t *lock, u32 val);

inline bool spin_trylock(spinlock_t *lock) ZORKA_TRY_ACQUIRE(true, lock)
{
	u32 expected = 0;
	return __atomic_compare_exchange_n(&lock->val, &expected, 1, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

inline void spin_lock(spinlock_t *lock) ZORKA_ACQUIRE(lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	u32 expected = 0;
	if (likely(__atomic_compare_exchange_n(&lock->val, &expected, 1, false, __ATOMIC_ACQUIRE,
					       __ATOMIC_RELAXED)))
		return;
	queued_spin_lock_slowpath(lock, expected);
}

inline void spin_unlock(spinlock_t *lock) ZORKA_RELEASE(lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	__atomic_store_n(&lock->val, 0, __ATOMIC_RELEASE);
}

inline bool spin_is_locked(spinlock_t *lock)
{
	return __atomic_load_n(&lock->val, __ATOMIC_RELAXED) != 0;
}

inline void spin_lock_irq(spinlock_t *lock) ZORKA_ACQUIRE(lock)
{
	local_irq_disable();
	spin_lock(lock);
}

inline void spin_unlock_irq(spinlock_t *lock) ZORKA_RELEASE(lock)
{
	spin_unlock(lock);
	local_irq_enable();
}

[[nodiscard]] inline unsigned long _raw_spin_lock_irqsave(spinlock_t *lock) ZORKA_ACQUIRE(lock)
{
	unsigned long flags = arch_local_irq_save();
	spin_lock(lock);
	return flags;
}

inline void _raw_spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags) ZORKA_RELEASE(lock)
{
	spin_unlock(lock);
	arch_local_irq_restore(flags);
}

#define spin_lock_irqsave(lock, flags) ((flags) = ::zorka::_raw_spin_lock_irqsave(lock))
#define spin_unlock_irqrestore(lock, flags) ::zorka::_raw_spin_unlock_irqrestore(lock, flags)

// Same as spin_lock/spin_unlock, for a scope.
class [[nodiscard]] __attribute__((scoped_lockable)) spin_guard {
public:
	explicit spin_guard(spinlock_t *l) ZORKA_ACQUIRE(l) : lock_(l) { spin_lock(l); }
	~spin_guard() ZORKA_RELEASE() { spin_unlock(lock_); }
	spin_guard(const spin_guard &) = delete;
	spin_guard &operator=(const spin_guard &) = delete;

private:
	spinlock_t *lock_;
};

// Same as spin_lock_irqsave/spin_unlock_irqrestore, for a scope.
class [[nodiscard]] __attribute__((scoped_lockable)) irqsave_guard {
public:
	explicit irqsave_guard(spinlock_t *l) ZORKA_ACQUIRE(l) : lock_(l) { flags_ = _raw_spin_lock_irqsave(l); }
	~irqsave_guard() ZORKA_RELEASE() { _raw_spin_unlock_irqrestore(lock_, flags_); }
	irqsave_guard(const irqsave_guard &) = delete;
	irqsave_guard &operator=(const irqsave_guard &) = delete;

private:
	spinlock_t *lock_;
	unsigned long flags_;
};

} // namespace zorka
