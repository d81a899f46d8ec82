// The optimistic-spin queue: at most one task per lock spins on the lock
// word; the others wait, each on its own CPU's node, behind it. `tail` is the
// last queued CPU's number plus one, 0 when nobody spins.
#pragma once

#include <zorka/types.h>

namespace zorka {

struct optimistic_spin_node {
	optimistic_spin_node *next, *prev;
	int locked; // 1 when the predecessor passed the head position on
	int cpu;    // this CPU's number plus one
};

struct optimistic_spin_queue {
	u32 tail;
};

constexpr u32 OSQ_UNLOCKED_VAL = 0;
#define OSQ_LOCK_UNLOCKED { ::zorka::OSQ_UNLOCKED_VAL }

inline void osq_lock_init(optimistic_spin_queue *lock) { __atomic_store_n(&lock->tail, OSQ_UNLOCKED_VAL, __ATOMIC_RELAXED); }
inline bool osq_is_locked(optimistic_spin_queue *lock) { return __atomic_load_n(&lock->tail, __ATOMIC_RELAXED) != OSQ_UNLOCKED_VAL; }

// True when the caller heads the queue and may spin; false when it gave up
// (a reschedule became pending). Called with preemption disabled.
bool osq_lock(optimistic_spin_queue *lock);
void osq_unlock(optimistic_spin_queue *lock);

} // namespace zorka
