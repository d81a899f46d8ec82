// A spinlock and a count in one 8-byte word: while nobody holds the lock the
// count changes with one 64-bit compare-and-swap, otherwise under the lock.
// A lock holder may read and write count directly: the lock-free path never
// runs while the lock is held.
#pragma once

#include <zorka/compiler.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

struct alignas(8) lockref {
	union {
		u64 lock_count;
		struct {
			spinlock_t lock;
			int count;
		};
	};
};
static_assert(sizeof(lockref) == 8);
static_assert(__builtin_offsetof(lockref, lock) == 0);
static_assert(__builtin_offsetof(lockref, count) == 4);

constexpr int LOCKREF_DEAD = -128;

void lockref_get(lockref *lr);
int lockref_get_not_zero(lockref *lr);
int lockref_put_not_zero(lockref *lr);
// 0 means the lock is held on return.
int lockref_get_or_lock(lockref *lr) ZORKA_TRY_ACQUIRE(0, lr->lock);
int lockref_put_or_lock(lockref *lr) ZORKA_TRY_ACQUIRE(0, lr->lock);
int lockref_put_return(lockref *lr);
void lockref_mark_dead(lockref *lr) ZORKA_REQUIRES(lr->lock);
int lockref_get_not_dead(lockref *lr);

inline bool __lockref_is_dead(const lockref *lr) { return lr->count < 0; }

} // namespace zorka
