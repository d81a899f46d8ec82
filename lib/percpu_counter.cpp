// Per-CPU counters.
#include <zorka/bug.h>
#include <zorka/cpuhotplug.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/compiler.h>
#include <zorka/percpu_counter.h>

namespace zorka {

constinit int percpu_counter_batch = 32;

namespace {

constinit DEFINE_SPINLOCK(percpu_counters_lock);
constinit LIST_HEAD(percpu_counters);

int compute_batch_value(unsigned int)
{
	int nr = (int)num_online_cpus();
	WRITE_ONCE(percpu_counter_batch, nr * 2 > 32 ? nr * 2 : 32);
	return 0;
}

// A departed CPU's deltas join the shared counts, so sums can skip it.
int percpu_counter_cpu_dead(unsigned int cpu)
{
	compute_batch_value(cpu);
	irqsave_guard g(&percpu_counters_lock);
	percpu_counter *fbc;
	list_for_each_entry(fbc, &percpu_counters, list) {
		irqsave_guard l(&fbc->lock);
		s32 *pcount = per_cpu_ptr(fbc->counters, cpu);
		WRITE_ONCE(fbc->count, fbc->count + __atomic_load_n(pcount, __ATOMIC_RELAXED));
		__atomic_store_n(pcount, 0, __ATOMIC_RELAXED);
	}
	return 0;
}

} // namespace

int __percpu_counter_init(percpu_counter *fbc, s64 amount, gfp_t gfp, lock_class_key *key)
{
	spin_lock_init(&fbc->lock);
	fbc->count = amount;
	fbc->counters = alloc_percpu_gfp(s32, gfp);
	if (!fbc->counters)
		return -ENOMEM;
	INIT_LIST_HEAD(&fbc->list);
	irqsave_guard g(&percpu_counters_lock);
	list_add(&fbc->list, &percpu_counters);
	return 0;
}

void percpu_counter_destroy(percpu_counter *fbc)
{
	if (!fbc->counters)
		return;
	{
		irqsave_guard g(&percpu_counters_lock);
		list_del(&fbc->list);
	}
	free_percpu(fbc->counters);
	fbc->counters = nullptr;
}

void percpu_counter_set(percpu_counter *fbc, s64 amount)
{
	irqsave_guard g(&fbc->lock);
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		__atomic_store_n(per_cpu_ptr(fbc->counters, cpu), 0, __ATOMIC_RELAXED);
	WRITE_ONCE(fbc->count, amount);
}

void percpu_counter_add_batch(percpu_counter *fbc, s64 amount, s32 batch)
{
	preempt_disable();
	s64 count = (s64)__this_cpu_read(*fbc->counters) + amount;
	if (count >= batch || count <= -(s64)batch) {
		irqsave_guard g(&fbc->lock);
		WRITE_ONCE(fbc->count, fbc->count + count);
		// Take back only what was folded: an interrupt may have added more.
		__this_cpu_sub(*fbc->counters, (s32)(count - amount));
	} else {
		this_cpu_add(*fbc->counters, (s32)amount);
	}
	preempt_enable();
}

void percpu_counter_sync(percpu_counter *fbc)
{
	irqsave_guard g(&fbc->lock);
	s32 count = __this_cpu_read(*fbc->counters);
	WRITE_ONCE(fbc->count, fbc->count + count);
	__this_cpu_sub(*fbc->counters, count);
}

s64 __percpu_counter_sum(percpu_counter *fbc)
{
	irqsave_guard g(&fbc->lock);
	s64 ret = fbc->count;
	unsigned int cpu;
	for_each_online_cpu(cpu)
		ret += __atomic_load_n(per_cpu_ptr(fbc->counters, cpu), __ATOMIC_RELAXED);
	return ret;
}

int __percpu_counter_compare(percpu_counter *fbc, s64 rhs, s32 batch)
{
	s64 count = percpu_counter_read(fbc);
	// The approximation is good enough when it is further than the
	// largest possible error.
	s64 dist = count > rhs ? count - rhs : rhs - count;
	if (dist > (s64)batch * (s64)num_online_cpus())
		return count > rhs ? 1 : -1;
	count = percpu_counter_sum(fbc);
	if (count > rhs)
		return 1;
	if (count < rhs)
		return -1;
	return 0;
}

__init int percpu_counter_startup()
{
	int ret = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "lib/percpu_cnt:online", compute_batch_value,
				    nullptr);
	WARN_ON(ret < 0);
	ret = cpuhp_setup_state_nocalls(CPUHP_PERCPU_CNT_DEAD, "lib/percpu_cnt:dead", nullptr,
					percpu_counter_cpu_dead);
	WARN_ON(ret < 0);
	return 0;
}
device_initcall(percpu_counter_startup);

} // namespace zorka
