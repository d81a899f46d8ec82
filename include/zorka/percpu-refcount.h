// Per-CPU reference counts.
//
// While live, gets and puts touch only the running CPU's counter; a kill
// switches to one shared atomic count after an RCU grace period, and the
// last put then calls the release function. While the per-CPU counters are
// live, the shared count carries PERCPU_REF_BIAS so it cannot reach zero.
#pragma once

#include <zorka/atomic.h>
#include <zorka/compiler.h>
#include <zorka/gfp.h>
#include <zorka/percpu.h>
#include <zorka/rcupdate.h>
#include <zorka/types.h>

namespace zorka {

struct percpu_ref;
using percpu_ref_func_t = void (*)(percpu_ref *ref);

// Flag bits in the low bits of percpu_count_ptr.
constexpr unsigned long __PERCPU_REF_ATOMIC = 1UL << 0;
constexpr unsigned long __PERCPU_REF_DEAD = 1UL << 1;
constexpr unsigned long __PERCPU_REF_ATOMIC_DEAD = __PERCPU_REF_ATOMIC | __PERCPU_REF_DEAD;
constexpr unsigned int __PERCPU_REF_FLAG_BITS = 2;

// Initialisation flags.
constexpr unsigned int PERCPU_REF_INIT_ATOMIC = 1 << 0;
constexpr unsigned int PERCPU_REF_INIT_DEAD = 1 << 1;
constexpr unsigned int PERCPU_REF_ALLOW_REINIT = 1 << 2;

constexpr unsigned long PERCPU_REF_BIAS = 1UL << 63;

struct percpu_ref_data {
	atomic_long_t count;
	percpu_ref_func_t release;
	percpu_ref_func_t confirm_switch;
	unsigned long force_atomic : 1;
	unsigned long allow_reinit : 1;
	rcu_head rcu;
	percpu_ref *ref;
};
static_assert(sizeof(percpu_ref_data) == 56);

struct percpu_ref {
	// The per-CPU counter's address and the flag bits; after
	// percpu_ref_exit, the last shared count shifted left by the flag bits.
	unsigned long percpu_count_ptr;
	percpu_ref_data *data;
};

[[nodiscard]] int percpu_ref_init(percpu_ref *ref, percpu_ref_func_t release, unsigned int flags,
				  gfp_t gfp);
void percpu_ref_exit(percpu_ref *ref);
void percpu_ref_switch_to_atomic(percpu_ref *ref, percpu_ref_func_t confirm_switch);
void percpu_ref_switch_to_atomic_sync(percpu_ref *ref);
void percpu_ref_switch_to_percpu(percpu_ref *ref);
void percpu_ref_kill_and_confirm(percpu_ref *ref, percpu_ref_func_t confirm_kill);
void percpu_ref_resurrect(percpu_ref *ref);
void percpu_ref_reinit(percpu_ref *ref);
[[nodiscard]] bool percpu_ref_is_zero(percpu_ref *ref);

inline void percpu_ref_kill_plain(percpu_ref *ref) { percpu_ref_kill_and_confirm(ref, nullptr); }

// The per-CPU counter when in per-CPU mode. The flag test and the counter
// update must sit in one RCU read-side section: the switch to atomic folds
// the counters only after a grace period.
inline bool __ref_is_percpu(percpu_ref *ref, unsigned long **percpu_countp)
{
	unsigned long ptr = __atomic_load_n(&ref->percpu_count_ptr, __ATOMIC_RELAXED);
	if (unlikely(ptr & __PERCPU_REF_ATOMIC_DEAD))
		return false;
	*percpu_countp = (unsigned long *)ptr;
	return true;
}

inline void percpu_ref_get_many(percpu_ref *ref, unsigned long nr)
{
	unsigned long *percpu_count;
	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count))
		this_cpu_add(*percpu_count, nr);
	else
		atomic_long_add((long)nr, &ref->data->count);
	rcu_read_unlock();
}

inline void percpu_ref_get(percpu_ref *ref) { percpu_ref_get_many(ref, 1); }

inline bool percpu_ref_tryget_many(percpu_ref *ref, unsigned long nr)
{
	unsigned long *percpu_count;
	bool ret;
	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count)) {
		this_cpu_add(*percpu_count, nr);
		ret = true;
	} else {
		ret = atomic_long_add_unless(&ref->data->count, (long)nr, 0);
	}
	rcu_read_unlock();
	return ret;
}

inline bool percpu_ref_tryget(percpu_ref *ref) { return percpu_ref_tryget_many(ref, 1); }

// No reference is granted once the kill has set the dead bit, even before
// the switch to atomic is confirmed.
inline bool percpu_ref_tryget_live(percpu_ref *ref)
{
	unsigned long *percpu_count;
	bool ret = false;
	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count)) {
		this_cpu_inc(*percpu_count);
		ret = true;
	} else if (!(__atomic_load_n(&ref->percpu_count_ptr, __ATOMIC_RELAXED) & __PERCPU_REF_DEAD)) {
		ret = atomic_long_inc_not_zero(&ref->data->count);
	}
	rcu_read_unlock();
	return ret;
}

inline void percpu_ref_put_many(percpu_ref *ref, unsigned long nr)
{
	unsigned long *percpu_count;
	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count))
		this_cpu_sub(*percpu_count, nr);
	else if (unlikely(atomic_long_sub_and_test((long)nr, &ref->data->count)))
		ref->data->release(ref);
	rcu_read_unlock();
}

inline void percpu_ref_drop(percpu_ref *ref) { percpu_ref_put_many(ref, 1); }

} // namespace zorka
