// Per-CPU reference counts: the mode switches.
//
// Every mode change is serialised by percpu_ref_mode_lock, and at most one
// switch to atomic is in flight per reference: a new change first waits
// until the previous one is confirmed. No wait queue exists yet, so the
// wait is rcu_barrier(), which returns once every queued grace-period
// callback, the pending switch's included, has run.
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/kernel.h>
#include <zorka/percpu-refcount.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/spinlock.h>

namespace zorka {

namespace {

constinit DEFINE_SPINLOCK(percpu_ref_mode_lock);
constinit int percpu_ref_underflows = 0;

unsigned long *percpu_count_ptr(percpu_ref *ref)
{
	return (unsigned long *)(ref->percpu_count_ptr & ~__PERCPU_REF_ATOMIC_DEAD);
}

bool switch_in_flight(percpu_ref *ref)
{
	return __atomic_load_n(&ref->data->confirm_switch, __ATOMIC_ACQUIRE) != nullptr;
}

void wait_for_switch(percpu_ref *ref)
{
	while (switch_in_flight(ref))
		rcu_barrier();
}

void percpu_ref_noop_confirm_switch(percpu_ref *) {}

void __percpu_ref_exit(percpu_ref *ref)
{
	unsigned long *percpu_count = percpu_count_ptr(ref);
	if (percpu_count && ref->data) {
		// A switch in flight still reads the counters.
		WARN_ON_ONCE(ref->data->confirm_switch);
		free_percpu(percpu_count);
		__atomic_store_n(&ref->percpu_count_ptr, __PERCPU_REF_ATOMIC_DEAD, __ATOMIC_RELAXED);
	}
}

void percpu_ref_switch_to_atomic_rcu(rcu_head *rcu)
{
	percpu_ref_data *data = container_of(rcu, percpu_ref_data, rcu);
	percpu_ref *ref = data->ref;
	unsigned long *percpu_count = percpu_count_ptr(ref);
	unsigned long count = 0;
	unsigned int cpu;

	// A grace period has passed since the atomic bit was set: no CPU is
	// still inside a per-CPU get or put.
	for_each_possible_cpu(cpu)
		count += __atomic_load_n(per_cpu_ptr(percpu_count, cpu), __ATOMIC_RELAXED);

	// Folding in the sum removes the bias (the sum wraps as needed).
	atomic_long_add((long)(count - PERCPU_REF_BIAS), &data->count);

	long now = atomic_long_read(&data->count);
	if (WARN_ONCE(now <= 0, "percpu ref (%ps) <= 0 (%ld) after switching to atomic\n",
		      (void *)data->release, now)) {
		if (__atomic_add_fetch(&percpu_ref_underflows, 1, __ATOMIC_RELAXED) <= 3)
			pr_err("%s: %s(): percpu_ref underflow\n", "percpu_ref_switch_to_atomic_rcu",
			       "percpu_ref_switch_to_atomic_rcu");
	}

	data->confirm_switch(ref);
	__atomic_store_n(&data->confirm_switch, (percpu_ref_func_t) nullptr, __ATOMIC_RELEASE);

	if (!data->allow_reinit)
		__percpu_ref_exit(ref);

	// The reference the switch took for itself.
	percpu_ref_drop(ref);
}

void __percpu_ref_switch_to_atomic(percpu_ref *ref, percpu_ref_func_t confirm_switch)
{
	if (ref->percpu_count_ptr & __PERCPU_REF_ATOMIC) {
		if (confirm_switch)
			confirm_switch(ref);
		return;
	}
	// New gets and puts go to the shared count from here on.
	__atomic_fetch_or(&ref->percpu_count_ptr, __PERCPU_REF_ATOMIC, __ATOMIC_RELAXED);
	ref->data->confirm_switch = confirm_switch ? confirm_switch : percpu_ref_noop_confirm_switch;
	percpu_ref_get(ref);
	call_rcu(&ref->data->rcu, percpu_ref_switch_to_atomic_rcu);
}

void __percpu_ref_switch_to_percpu(percpu_ref *ref)
{
	unsigned long *percpu_count = percpu_count_ptr(ref);
	unsigned int cpu;

	BUG_ON(!percpu_count);
	if (!(ref->percpu_count_ptr & __PERCPU_REF_ATOMIC))
		return;
	if (WARN_ON_ONCE(!ref->data->allow_reinit))
		return;

	atomic_long_add((long)PERCPU_REF_BIAS, &ref->data->count);
	for_each_possible_cpu(cpu)
		__atomic_store_n(per_cpu_ptr(percpu_count, cpu), 0UL, __ATOMIC_RELAXED);
	// The zeroed counters are visible before any CPU sees per-CPU mode.
	__atomic_store_n(&ref->percpu_count_ptr, ref->percpu_count_ptr & ~__PERCPU_REF_ATOMIC,
			 __ATOMIC_RELEASE);
}

// Called and returns with the mode lock held; drops it while waiting for
// an earlier switch (beyond what the lock analysis can follow).
void __percpu_ref_switch_mode(percpu_ref *ref, percpu_ref_func_t confirm_switch, unsigned long *flags)
	ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	while (switch_in_flight(ref)) {
		spin_unlock_irqrestore(&percpu_ref_mode_lock, *flags);
		wait_for_switch(ref);
		spin_lock_irqsave(&percpu_ref_mode_lock, *flags);
	}
	if (ref->data->force_atomic || (ref->percpu_count_ptr & __PERCPU_REF_DEAD))
		__percpu_ref_switch_to_atomic(ref, confirm_switch);
	else
		__percpu_ref_switch_to_percpu(ref);
}

} // namespace

int percpu_ref_init(percpu_ref *ref, percpu_ref_func_t release, unsigned int flags, gfp_t gfp)
{
	unsigned long *percpu_count = (unsigned long *)__alloc_percpu_gfp(sizeof(unsigned long),
									  sizeof(unsigned long), gfp);
	if (!percpu_count)
		return -ENOMEM;
	percpu_ref_data *data = (percpu_ref_data *)kzalloc(sizeof(*data), gfp);
	if (!data) {
		free_percpu(percpu_count);
		return -ENOMEM;
	}

	unsigned long ptr = (unsigned long)percpu_count;
	unsigned long start_count = 0;
	data->force_atomic = (flags & PERCPU_REF_INIT_ATOMIC) != 0;
	data->allow_reinit = (flags & PERCPU_REF_ALLOW_REINIT) != 0;

	if (flags & (PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD)) {
		ptr |= __PERCPU_REF_ATOMIC;
		data->allow_reinit = 1;
	} else {
		start_count += PERCPU_REF_BIAS;
	}

	if (flags & PERCPU_REF_INIT_DEAD)
		ptr |= __PERCPU_REF_DEAD;
	else
		start_count++;

	atomic_long_set(&data->count, (long)start_count);
	data->release = release;
	data->confirm_switch = nullptr;
	data->ref = ref;
	ref->percpu_count_ptr = ptr;
	ref->data = data;
	return 0;
}

void percpu_ref_exit(percpu_ref *ref)
{
	__percpu_ref_exit(ref);
	percpu_ref_data *data = ref->data;
	if (!data)
		return;
	{
		irqsave_guard g(&percpu_ref_mode_lock);
		ref->percpu_count_ptr |= (unsigned long)atomic_long_read(&data->count) << __PERCPU_REF_FLAG_BITS;
		ref->data = nullptr;
	}
	kfree(data);
}

void percpu_ref_switch_to_atomic(percpu_ref *ref, percpu_ref_func_t confirm_switch)
{
	unsigned long flags;
	spin_lock_irqsave(&percpu_ref_mode_lock, flags);
	ref->data->force_atomic = 1;
	__percpu_ref_switch_mode(ref, confirm_switch, &flags);
	spin_unlock_irqrestore(&percpu_ref_mode_lock, flags);
}

void percpu_ref_switch_to_atomic_sync(percpu_ref *ref)
{
	percpu_ref_switch_to_atomic(ref, nullptr);
	wait_for_switch(ref);
}

void percpu_ref_switch_to_percpu(percpu_ref *ref)
{
	unsigned long flags;
	spin_lock_irqsave(&percpu_ref_mode_lock, flags);
	ref->data->force_atomic = 0;
	__percpu_ref_switch_mode(ref, nullptr, &flags);
	spin_unlock_irqrestore(&percpu_ref_mode_lock, flags);
}

void percpu_ref_kill_and_confirm(percpu_ref *ref, percpu_ref_func_t confirm_kill)
{
	unsigned long flags;
	spin_lock_irqsave(&percpu_ref_mode_lock, flags);
	// A second kill would drop the initial reference again, one the
	// caller no longer owns: report it and leave the count alone.
	if (WARN_ONCE(ref->percpu_count_ptr & __PERCPU_REF_DEAD, "%s called more than once on %ps!\n",
		      "percpu_ref_kill_and_confirm", (void *)ref->data->release)) {
		spin_unlock_irqrestore(&percpu_ref_mode_lock, flags);
		return;
	}
	__atomic_fetch_or(&ref->percpu_count_ptr, __PERCPU_REF_DEAD, __ATOMIC_RELAXED);
	__percpu_ref_switch_mode(ref, confirm_kill, &flags);
	percpu_ref_drop(ref);
	spin_unlock_irqrestore(&percpu_ref_mode_lock, flags);
}

bool percpu_ref_is_zero(percpu_ref *ref)
{
	unsigned long *percpu_count;
	if (__ref_is_percpu(ref, &percpu_count))
		return false;
	long count;
	irqsave_guard g(&percpu_ref_mode_lock);
	if (ref->data)
		count = atomic_long_read(&ref->data->count);
	else
		count = (long)(ref->percpu_count_ptr >> __PERCPU_REF_FLAG_BITS);
	return count == 0;
}

void percpu_ref_resurrect(percpu_ref *ref)
{
	unsigned long *percpu_count;
	unsigned long flags;
	spin_lock_irqsave(&percpu_ref_mode_lock, flags);
	WARN_ON_ONCE(!(ref->percpu_count_ptr & __PERCPU_REF_DEAD));
	WARN_ON_ONCE(__ref_is_percpu(ref, &percpu_count));
	__atomic_fetch_and(&ref->percpu_count_ptr, ~__PERCPU_REF_DEAD, __ATOMIC_RELAXED);
	percpu_ref_get(ref);
	__percpu_ref_switch_mode(ref, nullptr, &flags);
	spin_unlock_irqrestore(&percpu_ref_mode_lock, flags);
}

void percpu_ref_reinit(percpu_ref *ref)
{
	WARN_ON_ONCE(!percpu_ref_is_zero(ref));
	percpu_ref_resurrect(ref);
}

} // namespace zorka
