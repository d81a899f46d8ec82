// Per-CPU counters, floating proportions and per-CPU references on fixed
// cases, shared by the host tests and the in-kernel suites. They run on the
// current CPU only.
#include <zorka/cpumask.h>
#include <zorka/flex_proportions.h>
#include <zorka/ktest_case.h>
#include <zorka/percpu-refcount.h>
#include <zorka/percpu_counter.h>
#include <zorka/rcupdate.h>

namespace percpu_cases {

using namespace zorka;

inline s32 this_delta(percpu_counter *fbc)
{
	return *per_cpu_ptr(fbc->counters, smp_processor_id());
}

KCASE(percpu_counter, folds_at_the_batch)
{
	percpu_counter c;
	KEXPECT_EQ(percpu_counter_init(&c, 5, GFP_KERNEL), 0);
	for (int i = 0; i < 31; i++)
		percpu_counter_add_batch(&c, 1, 32);
	KEXPECT_EQ(percpu_counter_read(&c), 5);
	KEXPECT_EQ(this_delta(&c), 31);
	KEXPECT_EQ(percpu_counter_sum(&c), 36);
	percpu_counter_add_batch(&c, 1, 32);
	KEXPECT_EQ(percpu_counter_read(&c), 37);
	KEXPECT_EQ(this_delta(&c), 0);

	// A large negative step folds at once, and so does its delta.
	percpu_counter_add_batch(&c, 3, 32);
	percpu_counter_add_batch(&c, -40, 32);
	KEXPECT_EQ(percpu_counter_read(&c), 0);
	KEXPECT_EQ(this_delta(&c), 0);

	percpu_counter_add_batch(&c, -7, 32);
	KEXPECT_EQ(percpu_counter_read(&c), 0);
	KEXPECT_EQ(percpu_counter_sum(&c), -7);
	KEXPECT_EQ(percpu_counter_sum_positive(&c), 0);
	percpu_counter_sync(&c);
	KEXPECT_EQ(percpu_counter_read(&c), -7);
	KEXPECT_EQ(this_delta(&c), 0);

	percpu_counter_add_batch(&c, 9, 32);
	percpu_counter_set(&c, 100);
	KEXPECT_EQ(this_delta(&c), 0);
	KEXPECT_EQ(percpu_counter_sum(&c), 100);

	percpu_counter_destroy(&c);
	KEXPECT_TRUE(c.counters == nullptr);
	percpu_counter_destroy(&c); // the second call sees no counters
}

KCASE(percpu_counter, compare_near_and_far)
{
	percpu_counter c;
	KEXPECT_EQ(percpu_counter_init(&c, 0, GFP_KERNEL), 0);
	percpu_counter_add_batch(&c, 10, 1000); // stays in the delta
	KEXPECT_EQ(percpu_counter_read(&c), 0);
	// Near: the exact sum decides.
	KEXPECT_EQ(__percpu_counter_compare(&c, 10, 32), 0);
	KEXPECT_EQ(__percpu_counter_compare(&c, 9, 32), 1);
	KEXPECT_EQ(__percpu_counter_compare(&c, 11, 32), -1);
	// Far: the approximate value decides, deltas or not.
	KEXPECT_EQ(__percpu_counter_compare(&c, -10000, 32), 1);
	KEXPECT_EQ(__percpu_counter_compare(&c, 10000, 32), -1);
	percpu_counter_destroy(&c);
}

// ---- floating proportions ----

KCASE(fprop, global_decay)
{
	fprop_global p;
	KEXPECT_EQ(fprop_global_init(&p, GFP_KERNEL), 0);
	KEXPECT_EQ(percpu_counter_sum(&p.events), 1);
	KEXPECT_FALSE(fprop_new_period(&p, 1));
	KEXPECT_EQ(p.period, 0u);

	percpu_counter_add(&p.events, 99);
	KEXPECT_TRUE(fprop_new_period(&p, 1));
	KEXPECT_EQ(percpu_counter_sum(&p.events), 50);
	KEXPECT_EQ(p.period, 1u);

	KEXPECT_TRUE(fprop_new_period(&p, 64));
	KEXPECT_EQ(percpu_counter_sum(&p.events), 0);
	KEXPECT_EQ(p.period, 65u);
	fprop_global_destroy(&p);
}

KCASE(fprop, single_catches_up_lazily)
{
	fprop_global p;
	fprop_local_single a, idle;
	KEXPECT_EQ(fprop_global_init(&p, GFP_KERNEL), 0);
	KEXPECT_EQ(fprop_local_init_single(&a), 0);
	KEXPECT_EQ(fprop_local_init_single(&idle), 0);
	for (int i = 0; i < 40; i++)
		__fprop_inc_single(&p, &a);
	KEXPECT_TRUE(fprop_new_period(&p, 1));
	KEXPECT_TRUE(fprop_new_period(&p, 1));
	KEXPECT_EQ(a.events, 40ul); // not touched yet
	unsigned long num, den;
	fprop_fraction_single(&p, &a, &num, &den);
	KEXPECT_EQ(num, 10ul);
	KEXPECT_EQ(a.period, 2u);
	KEXPECT_GE(den, num);

	fprop_fraction_single(&p, &idle, &num, &den);
	KEXPECT_EQ(num, 0ul);
	KEXPECT_GE(den, 1ul);
	fprop_global_destroy(&p);
}

KCASE(fprop, capped_increment)
{
	fprop_global p;
	fprop_local_percpu big, small;
	KEXPECT_EQ(fprop_global_init(&p, GFP_KERNEL), 0);
	KEXPECT_EQ(fprop_local_init_percpu(&big, GFP_KERNEL), 0);
	KEXPECT_EQ(fprop_local_init_percpu(&small, GFP_KERNEL), 0);
	// Folded counters, so the approximate reads are exact: 600 of 1000.
	percpu_counter_add_batch(&big.events, 600, 1);
	percpu_counter_add_batch(&small.events, 400, 1);
	percpu_counter_set(&p.events, 1000);
	unsigned long num, den;
	fprop_fraction_percpu(&p, &big, &num, &den);
	KEXPECT_EQ(num, 600ul);
	KEXPECT_EQ(den, 1000ul);

	__fprop_inc_percpu_max(&p, &big, 512); // above half: skipped
	KEXPECT_EQ(percpu_counter_sum(&big.events), 600);
	KEXPECT_EQ(percpu_counter_sum(&p.events), 1000);
	__fprop_inc_percpu_max(&p, &small, 512); // 40 %: counted
	KEXPECT_EQ(percpu_counter_sum(&small.events), 401);
	__fprop_inc_percpu_max(&p, &big, FPROP_FRAC_BASE); // no cap
	KEXPECT_EQ(percpu_counter_sum(&big.events), 601);
	KEXPECT_EQ(percpu_counter_sum(&p.events), 1002);

	fprop_local_destroy_percpu(&big);
	fprop_local_destroy_percpu(&small);
	fprop_global_destroy(&p);
}

// ---- per-CPU references ----

struct ref_probe {
	percpu_ref ref;
	int released;
	int confirmed;
};

inline ref_probe *probe_of(percpu_ref *ref)
{
	return container_of(ref, ref_probe, ref);
}

inline void probe_release(percpu_ref *ref) { probe_of(ref)->released++; }
inline void probe_confirm(percpu_ref *ref) { probe_of(ref)->confirmed++; }

inline long shared_count(percpu_ref *ref) { return atomic_long_read(&ref->data->count); }

KCASE(percpu_ref, kill_releases_after_the_grace_period)
{
	ref_probe p = {};
	KEXPECT_EQ(percpu_ref_init(&p.ref, probe_release, 0, GFP_KERNEL), 0);
	KEXPECT_EQ(p.ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD, 0ul);
	percpu_ref_get(&p.ref);
	percpu_ref_get_many(&p.ref, 3);
	percpu_ref_put_many(&p.ref, 4);
	KEXPECT_FALSE(percpu_ref_is_zero(&p.ref));

	percpu_ref_kill_and_confirm(&p.ref, probe_confirm);
	// In flight: new live references are refused, plain ones still
	// granted because the shared count still carries the bias.
	KEXPECT_FALSE(percpu_ref_tryget_live(&p.ref));
	KEXPECT_TRUE(percpu_ref_tryget_many(&p.ref, 1));
	percpu_ref_drop(&p.ref);
	KEXPECT_EQ(p.confirmed, 0);
	KEXPECT_EQ(p.released, 0);

	rcu_barrier();
	KEXPECT_EQ(p.confirmed, 1);
	KEXPECT_EQ(p.released, 1);
	// Without ALLOW_REINIT the counter is gone: only the flags remain.
	KEXPECT_EQ(p.ref.percpu_count_ptr, __PERCPU_REF_ATOMIC_DEAD);
	KEXPECT_TRUE(percpu_ref_is_zero(&p.ref));
	percpu_ref_exit(&p.ref);
	KEXPECT_TRUE(p.ref.data == nullptr);
	KEXPECT_TRUE(percpu_ref_is_zero(&p.ref));
}

KCASE(percpu_ref, dead_start_and_reinit)
{
	ref_probe p = {};
	KEXPECT_EQ(percpu_ref_init(&p.ref, probe_release, PERCPU_REF_INIT_DEAD, GFP_KERNEL), 0);
	KEXPECT_EQ(p.ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD, __PERCPU_REF_ATOMIC_DEAD);
	KEXPECT_TRUE(percpu_ref_is_zero(&p.ref));
	KEXPECT_FALSE(percpu_ref_tryget(&p.ref));

	percpu_ref_reinit(&p.ref);
	KEXPECT_EQ(p.ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD, 0ul);
	KEXPECT_EQ(shared_count(&p.ref), (long)(PERCPU_REF_BIAS + 1));
	KEXPECT_FALSE(percpu_ref_is_zero(&p.ref));

	// Killed again: the counter is kept for reuse (INIT_DEAD allows it).
	percpu_ref_kill_plain(&p.ref);
	rcu_barrier();
	KEXPECT_EQ(p.released, 1);
	KEXPECT_NE(p.ref.percpu_count_ptr & ~__PERCPU_REF_ATOMIC_DEAD, 0ul);
	// A switch to per-CPU keeps a dead reference atomic, quietly.
	percpu_ref_switch_to_percpu(&p.ref);
	KEXPECT_EQ(p.ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD, __PERCPU_REF_ATOMIC_DEAD);
	percpu_ref_reinit(&p.ref);
	KEXPECT_EQ(p.ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD, 0ul);
	percpu_ref_exit(&p.ref);
}

KCASE(percpu_ref, forced_atomic_and_back)
{
	ref_probe p = {};
	KEXPECT_EQ(percpu_ref_init(&p.ref, probe_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	percpu_ref_get_many(&p.ref, 2);
	percpu_ref_switch_to_atomic_sync(&p.ref);
	KEXPECT_EQ(shared_count(&p.ref), 3);
	KEXPECT_FALSE(percpu_ref_is_zero(&p.ref));

	// Already atomic: the confirmation runs at once.
	percpu_ref_switch_to_atomic(&p.ref, probe_confirm);
	KEXPECT_EQ(p.confirmed, 1);

	percpu_ref_switch_to_percpu(&p.ref);
	KEXPECT_EQ(p.ref.percpu_count_ptr & __PERCPU_REF_ATOMIC, 0ul);
	KEXPECT_EQ(shared_count(&p.ref), (long)(PERCPU_REF_BIAS + 3));
	percpu_ref_put_many(&p.ref, 2);
	percpu_ref_kill_plain(&p.ref);
	rcu_barrier();
	KEXPECT_EQ(p.released, 1);
	KEXPECT_EQ(shared_count(&p.ref), 0);
	percpu_ref_exit(&p.ref);
}

KCASE(percpu_ref, exit_keeps_the_count)
{
	ref_probe p = {};
	KEXPECT_EQ(percpu_ref_init(&p.ref, probe_release, PERCPU_REF_INIT_ATOMIC, GFP_KERNEL), 0);
	percpu_ref_get_many(&p.ref, 4);
	KEXPECT_EQ(shared_count(&p.ref), 5);
	percpu_ref_exit(&p.ref);
	KEXPECT_EQ(p.ref.percpu_count_ptr >> __PERCPU_REF_FLAG_BITS, 5ul);
	KEXPECT_FALSE(percpu_ref_is_zero(&p.ref));
	KEXPECT_EQ(p.released, 0);
}

} // namespace percpu_cases
