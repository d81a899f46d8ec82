// Per-CPU reader/writer semaphores: readers that almost never meet a
// writer pay one per-CPU increment; writers pay an RCU grace period.
//
// While the rcu_sync gate is idle readers count on their own CPU. A writer
// closes the gate (readers take the slow path), sets `block` and waits for
// the sum of the per-CPU counts to reach zero. Blocked readers and writers
// sleep on `waiters`, and a release hands the lock to them directly.
#pragma once

#include <zorka/atomic.h>
#include <zorka/list.h>
#include <zorka/percpu-defs.h>
#include <zorka/preempt.h>
#include <zorka/rcu_sync.h>
#include <zorka/rcuwait.h>
#include <zorka/wait.h>

namespace zorka {

struct lock_class_key;

struct percpu_rw_semaphore {
	rcu_sync rss;
	// Per CPU; a reader may take the lock on one CPU and release it on
	// another, so only the sum over all possible CPUs means anything.
	unsigned int *read_count;
	rcuwait writer;
	union {
		wait_queue_head waiters;
		// A semaphore queued for deferred destruction has no waiters.
		list_head destroy_list_entry;
	};
	atomic_t block;
};

#define __PERCPU_RWSEM_INITIALIZER(name, rc)                                            \
	{ __RCU_SYNC_INITIALIZER((name).rss), (rc), __RCUWAIT_INITIALIZER((name).writer),   \
	  { __WAIT_QUEUE_HEAD_INITIALIZER((name).waiters) }, { 0 } }

// Constant-initialised: usable before any allocator, e.g. for locks taken
// during boot.
#define __DEFINE_PERCPU_RWSEM(name, is_static)                                          \
	static DEFINE_PER_CPU(unsigned int, __percpu_rwsem_rc_##name);                      \
	is_static constinit ::zorka::percpu_rw_semaphore name =                             \
		__PERCPU_RWSEM_INITIALIZER(name, &__percpu_rwsem_rc_##name)
#define DEFINE_PERCPU_RWSEM(name) __DEFINE_PERCPU_RWSEM(name, )
#define DEFINE_STATIC_PERCPU_RWSEM(name) __DEFINE_PERCPU_RWSEM(name, static)

[[nodiscard]] int __percpu_init_rwsem(percpu_rw_semaphore *sem, const char *name, lock_class_key *key);
inline int percpu_init_rwsem(percpu_rw_semaphore *sem) { return __percpu_init_rwsem(sem, nullptr, nullptr); }
void percpu_free_rwsem(percpu_rw_semaphore *sem);
// For a kmalloc'ed semaphore, from contexts that cannot sleep.
void percpu_rwsem_async_destroy(percpu_rw_semaphore *sem);

// The reader slow path, entered and left with preemption disabled.
bool __percpu_down_read(percpu_rw_semaphore *sem, bool try_);

inline void percpu_down_read(percpu_rw_semaphore *sem)
{
	preempt_disable();
	if (likely(rcu_sync_is_idle(&sem->rss)))
		__this_cpu_add(*sem->read_count, 1U);
	else
		__percpu_down_read(sem, false);
	preempt_enable();
}

inline bool percpu_down_read_trylock(percpu_rw_semaphore *sem)
{
	bool ret = true;
	preempt_disable();
	if (likely(rcu_sync_is_idle(&sem->rss)))
		__this_cpu_add(*sem->read_count, 1U);
	else
		ret = __percpu_down_read(sem, true);
	preempt_enable();
	return ret;
}

inline void percpu_up_read(percpu_rw_semaphore *sem)
{
	preempt_disable();
	if (likely(rcu_sync_is_idle(&sem->rss))) {
		__this_cpu_sub(*sem->read_count, 1U);
	} else {
		// The decrement must be seen before the writer re-sums.
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		__this_cpu_sub(*sem->read_count, 1U);
		rcuwait_wake_up(&sem->writer);
	}
	preempt_enable();
}

void percpu_down_write(percpu_rw_semaphore *sem);
void percpu_up_write(percpu_rw_semaphore *sem);

inline bool percpu_is_write_locked(percpu_rw_semaphore *sem) { return atomic_read(&sem->block) != 0; }

} // namespace zorka
