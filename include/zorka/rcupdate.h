// Read-copy update.
//
// Readers mark their sections with rcu_read_lock/rcu_read_unlock (they may
// be preempted inside, never sleep); updaters wait for every reader that
// might see old data with synchronize_rcu, or have a function called after
// such a grace period with call_rcu. Tree RCU (kernel/rcu/tree*.cpp) is the
// kernel's implementation; the host tests link a single-CPU form.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

using rcu_callback_t = void (*)(rcu_head *head);

void __rcu_read_lock();
void __rcu_read_unlock();

inline void rcu_read_lock()
{
	__rcu_read_lock();
	barrier();
}
inline void rcu_read_unlock()
{
	barrier();
	__rcu_read_unlock();
}
bool rcu_read_lock_held();
bool rcu_is_watching();

void call_rcu(rcu_head *head, rcu_callback_t func);
void synchronize_rcu();
void synchronize_rcu_expedited();
void rcu_barrier();
// A CPU coming up tells RCU before it runs anything that reads.
void rcu_cpu_starting(unsigned int cpu);

// Polled grace periods: a cookie taken now is "done" once a full grace
// period has elapsed after it was taken.
unsigned long get_state_synchronize_rcu();
unsigned long start_poll_synchronize_rcu();
bool poll_state_synchronize_rcu(unsigned long oldstate);
void cond_synchronize_rcu(unsigned long oldstate);

// Freeing after a grace period: with a head, ptr is the object at head
// minus the offset carried in func; without one, func is the object and
// the caller may sleep.
void kvfree_call_rcu(rcu_head *head, rcu_callback_t func);

void rcu_expedite_gp();
void rcu_unexpedite_gp();
bool rcu_inkernel_boot_has_ended();
void rcu_end_inkernel_boot();
void rcu_momentary_dyntick_idle();
void rcu_force_quiescent_state();
unsigned long rcu_get_gp_seq();
void rcu_cpu_stall_reset();

// Start-up and scheduler hooks.
void rcu_init();
void rcu_scheduler_starting();
void rcu_note_context_switch(bool preempt);
void rcu_sched_clock_irq(int user);
void rcu_idle_enter();
void rcu_idle_exit();
void rcu_irq_enter();
void rcu_irq_exit();
void rcu_nmi_enter();
void rcu_nmi_exit();
void rcu_irq_enter_irqson();
void rcu_irq_exit_irqson();
void rcu_softirq_qs();
void exit_rcu();
int rcu_needs_cpu(u64 basemono, u64 *nextevt);

// Waiting for several flavours at once.
struct rcu_synchronize;
using call_rcu_func_t = void (*)(rcu_head *head, rcu_callback_t func);
void __wait_rcu_gp(bool checktiny, int n, call_rcu_func_t *crcu_array, rcu_synchronize *rs_array);
void wakeme_after_rcu(rcu_head *head);

} // namespace zorka

#define __rcu
#define rcu_dereference(p) __atomic_load_n(&(p), __ATOMIC_CONSUME)
#define rcu_dereference_protected(p, c) (p)
#define rcu_dereference_raw(p) __atomic_load_n(&(p), __ATOMIC_CONSUME)
#define rcu_access_pointer(p) __atomic_load_n(&(p), __ATOMIC_RELAXED)
#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELAXED)

// Frees ptr (a kmalloc'd or vmalloc'd object embedding the rcu_head field
// rhf) after a grace period, without sleeping.
#define kvfree_rcu(ptr, rhf)                                                                      \
	::zorka::kvfree_call_rcu(&(ptr)->rhf,                                                    \
				 (::zorka::rcu_callback_t)(unsigned long)__builtin_offsetof(__typeof__(*(ptr)), rhf))
#define kfree_rcu(ptr, rhf) kvfree_rcu(ptr, rhf)
// The single-argument form: may sleep when no memory is at hand.
#define kvfree_rcu_mightsleep(ptr) ::zorka::kvfree_call_rcu(nullptr, (::zorka::rcu_callback_t)(void *)(ptr))
