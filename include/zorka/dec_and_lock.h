// Drop a reference, taking the lock only for the last one.
#pragma once

#include <zorka/atomic.h>
#include <zorka/spinlock.h>

namespace zorka {

// 1 with the lock held when the count reached zero, else 0 without it.
[[nodiscard]] int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock) ZORKA_TRY_ACQUIRE(1, lock);
[[nodiscard]] int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags)
	ZORKA_TRY_ACQUIRE(1, lock);

} // namespace zorka
