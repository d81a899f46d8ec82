// Read-copy update.
//
// First form until the RCU work: readers only mark their sections (one CPU,
// no preemption, so nothing can run inside them), and call_rcu queues its
// callbacks until rcu_barrier or synchronize_rcu runs them.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

using rcu_callback_t = void (*)(rcu_head *head);

extern int rcu_read_lock_nesting;

inline void __rcu_read_lock()
{
	rcu_read_lock_nesting++;
	barrier();
}

inline void __rcu_read_unlock()
{
	barrier();
	rcu_read_lock_nesting--;
}

inline void rcu_read_lock() { __rcu_read_lock(); }
inline void rcu_read_unlock() { __rcu_read_unlock(); }
inline bool rcu_read_lock_held() { return rcu_read_lock_nesting > 0; }

void call_rcu(rcu_head *head, rcu_callback_t func);
void synchronize_rcu();
void rcu_barrier();
// A CPU coming up tells RCU before it runs anything that reads.
void rcu_cpu_starting(unsigned int cpu);

} // namespace zorka

#define __rcu
#define rcu_dereference(p) __atomic_load_n(&(p), __ATOMIC_CONSUME)
#define rcu_dereference_protected(p, c) (p)
#define rcu_dereference_raw(p) __atomic_load_n(&(p), __ATOMIC_CONSUME)
#define rcu_access_pointer(p) __atomic_load_n(&(p), __ATOMIC_RELAXED)
#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELAXED)
