// Cross-CPU function calls: calls to this CPU run at once with interrupts
// off; calls to other online CPUs run there, in interrupt context, and the
// caller waits when asked; calls to CPUs that are not running are refused.
// The benchmark suite times a waited-for call to another CPU and a grace
// period on an otherwise idle system.
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/ktest.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/rcupdate.h>
#include <zorka/smp.h>
#include <zorka/timer.h>
#include <zorka/hardirq.h>

using namespace zorka;

namespace {

struct call_record {
	int runs;           // atomic
	unsigned long cpus; // atomic: the CPUs that ran the call
	int irqs_on;        // atomic: runs that found interrupts enabled
	unsigned int cpu;   // the last CPU that ran it
};

void record_call(void *info)
{
	auto *r = (call_record *)info;
	if (!irqs_disabled())
		__atomic_add_fetch(&r->irqs_on, 1, __ATOMIC_RELAXED);
	__atomic_fetch_or(&r->cpus, 1UL << smp_processor_id(), __ATOMIC_RELAXED);
	__atomic_store_n(&r->cpu, smp_processor_id(), __ATOMIC_RELAXED);
	__atomic_add_fetch(&r->runs, 1, __ATOMIC_RELEASE);
}

bool refuse(int, void *) { return false; }

unsigned long online_bits() { return cpu_online_mask->bits[0]; }

} // namespace

KTEST(smp_call, single_call_to_self_runs_at_once_with_interrupts_off)
{
	unsigned int self = smp_processor_id();
	static constexpr int waits[] = {0, 1};
	for (int wait : waits) {
		call_record r = {};
		preempt_disable();
		KT_EXPECT_EQ(smp_call_function_single((int)smp_processor_id(), record_call, &r, wait), 0);
		preempt_enable();
		KT_EXPECT_EQ(r.runs, 1);
		KT_EXPECT_EQ(r.irqs_on, 0);
		KT_EXPECT_FALSE(irqs_disabled());
	}

	call_record r = {};
	call_single_data_t csd = CSD_INIT(record_call, &r);
	preempt_disable();
	self = smp_processor_id();
	KT_EXPECT_EQ(smp_call_function_single_async((int)self, &csd), 0);
	preempt_enable();
	KT_EXPECT_EQ(r.runs, 1);
	KT_EXPECT_EQ(r.irqs_on, 0);
	KT_EXPECT_EQ(csd.node.u_flags, 0u);
}

KTEST(smp_call, calls_reach_each_online_cpu_and_wait)
{
	KT_EXPECT_GE(num_online_cpus(), 2u);
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		call_record r = {};
		KT_EXPECT_EQ(smp_call_function_single((int)cpu, record_call, &r, 1), 0);
		// Waited for: the call has run, on its target, with interrupts off.
		KT_EXPECT_EQ(r.runs, 1);
		KT_EXPECT_EQ(r.cpu, cpu);
		KT_EXPECT_EQ(r.irqs_on, 0);

		// Without waiting: the record frees itself once the call ran.
		call_record a = {};
		call_single_data_t csd = CSD_INIT(record_call, &a);
		KT_EXPECT_EQ(smp_call_function_single_async((int)cpu, &csd), 0);
		while (!__atomic_load_n(&a.runs, __ATOMIC_ACQUIRE) ||
		       __atomic_load_n(&csd.node.u_flags, __ATOMIC_ACQUIRE))
			cpu_relax();
		KT_EXPECT_EQ(a.cpu, cpu);
	}

	call_record r = {};
	KT_EXPECT_EQ(smp_call_function_any(cpu_online_mask, record_call, &r, 1), 0);
	KT_EXPECT_EQ(r.runs, 1);
}

KTEST(smp_call, calls_to_cpus_not_running_are_refused)
{
	call_record r = {};
	// 32 is past every CPU; -1 is none.
	static constexpr int targets[] = {32, -1};
	for (int cpu : targets) {
		KT_EXPECT_EQ(smp_call_function_single(cpu, record_call, &r, 1), -ENXIO);
		call_single_data_t csd = CSD_INIT(record_call, &r);
		KT_EXPECT_EQ(smp_call_function_single_async(cpu, &csd), -ENXIO);
		KT_EXPECT_EQ(csd.node.u_flags, 0u);
	}
	KT_EXPECT_EQ(r.runs, 0);
}

KTEST(smp_call, many_cpu_calls_run_locally_only_when_asked)
{
	call_record r = {};
	preempt_disable();
	unsigned long others = online_bits() & ~(1UL << smp_processor_id());
	smp_call_function_many(cpu_online_mask, record_call, &r, true);
	preempt_enable();
	// Every other online CPU ran it once, and this one did not.
	KT_EXPECT_EQ(r.cpus, others);
	KT_EXPECT_EQ(r.runs, (int)num_online_cpus() - 1);

	r = {};
	smp_call_function(record_call, &r, 1);
	KT_EXPECT_EQ(r.runs, (int)num_online_cpus() - 1);
	kick_all_cpus_sync();

	r = {};
	on_each_cpu_cond_mask(nullptr, record_call, &r, true, cpu_online_mask);
	KT_EXPECT_EQ(r.cpus, online_bits());
	KT_EXPECT_EQ(r.runs, (int)num_online_cpus());
	KT_EXPECT_EQ(r.irqs_on, 0);

	r = {};
	on_each_cpu_cond_mask(refuse, record_call, &r, true, cpu_online_mask);
	KT_EXPECT_EQ(r.runs, 0);
}

namespace {

// Which CPU ran it, and whether in a task that may sleep.
int where_am_i(void *arg)
{
	*(int *)arg = (int)smp_processor_id();
	msleep(1);
	return in_task() ? 7 : -1;
}

} // namespace

KTEST(smp_call, process_context_calls_run_on_their_cpu)
{
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		int ran_on = -1;
		KT_EXPECT_EQ(smp_call_on_cpu(cpu, where_am_i, &ran_on, false), 7);
		KT_EXPECT_EQ(ran_on, (int)cpu);
	}
	int untouched = -1;
	KT_EXPECT_EQ(smp_call_on_cpu(nr_cpu_ids, where_am_i, &untouched, false), -ENXIO);
	KT_EXPECT_EQ(untouched, -1);
}

namespace {

// The benchmark figures (bench/smp_bench.py) come from ktest_cycles():
// under QEMU's -icount it follows the virtual clock, one count for each
// instruction any CPU executes and for each nanosecond skipped while every
// CPU waits for an interrupt. Only the boot CPU enables it; the cases run
// there.
struct bench_call {
	unsigned int target;
	int runs;
	int elsewhere; // runs on a CPU other than the target
};

void count_call(void *info)
{
	auto *b = (bench_call *)info;
	b->runs++;
	if (smp_processor_id() != b->target)
		b->elsewhere++;
}

} // namespace

// A waited-for call from this CPU to another, idle one: the IPI, the call
// there and the release of the caller.
KTEST(smp_bench_smp2, cross_cpu_call_round_trip)
{
	unsigned int self = smp_processor_id();
	bench_call b = {cpumask_any_but(cpu_online_mask, self), 0, 0};
	KT_EXPECT_LT(b.target, nr_cpu_ids);
	if (b.target >= nr_cpu_ids)
		return;
	constexpr int WARM_UP = 100, ROUNDS = 1000;
	int failed = 0;
	for (int i = 0; i < WARM_UP; i++)
		failed += smp_call_function_single((int)b.target, count_call, &b, 1) != 0;
	u64 c0 = ktest_cycles();
	for (int i = 0; i < ROUNDS; i++)
		failed += smp_call_function_single((int)b.target, count_call, &b, 1) != 0;
	u64 c1 = ktest_cycles();
	KT_EXPECT_EQ(failed, 0);
	KT_EXPECT_EQ(b.runs, WARM_UP + ROUNDS);
	KT_EXPECT_EQ(b.elsewhere, 0);
	KT_EXPECT_EQ(smp_processor_id(), self);
	printk("# instructions per cross-CPU call round trip: %llu\n",
	       (unsigned long long)((c1 - c0) / ROUNDS));
}

// A normal grace period with nothing else running. Boot-time expediting is
// lifted meanwhile, as it is once boot ends.
KTEST(smp_bench_smp2, synchronize_rcu_on_an_idle_system)
{
	unsigned int self = smp_processor_id();
	constexpr int WARM_UP = 2, ROUNDS = 20;
	int not_done = 0, no_new_gp = 0;
	unsigned long last = get_state_synchronize_rcu();
	u64 total = 0;
	rcu_unexpedite_gp();
	for (int i = 0; i < WARM_UP + ROUNDS; i++) {
		unsigned long cookie = get_state_synchronize_rcu();
		// Each wait needs a grace period of its own, after the last one.
		no_new_gp += i > 0 && cookie == last;
		last = cookie;
		u64 c0 = ktest_cycles();
		synchronize_rcu();
		u64 c1 = ktest_cycles();
		not_done += !poll_state_synchronize_rcu(cookie);
		if (i >= WARM_UP)
			total += c1 - c0;
	}
	rcu_expedite_gp();
	KT_EXPECT_EQ(not_done, 0);
	KT_EXPECT_EQ(no_new_gp, 0);
	KT_EXPECT_EQ(smp_processor_id(), self);
	printk("# instructions per synchronize_rcu: %llu\n", (unsigned long long)(total / ROUNDS));
}
