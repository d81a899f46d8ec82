// Cross-CPU function calls on the boot CPU, the only one running: calls to
// this CPU run at once with interrupts off, calls to others are refused.
#include <asm/irqflags.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/ktest.h>
#include <zorka/preempt.h>
#include <zorka/smp.h>

using namespace zorka;

namespace {

struct call_record {
	int runs;
	bool irqs_off;
	unsigned int cpu;
};

void record_call(void *info)
{
	auto *r = (call_record *)info;
	r->runs++;
	r->irqs_off = irqs_disabled();
	r->cpu = smp_processor_id();
}

bool refuse(int, void *) { return false; }

} // namespace

KTEST(smp_call, single_call_to_self_runs_at_once_with_interrupts_off)
{
	unsigned int self = smp_processor_id();
	static constexpr int waits[] = {0, 1};
	for (int wait : waits) {
		call_record r = {};
		KT_EXPECT_EQ(smp_call_function_single((int)self, record_call, &r, wait), 0);
		KT_EXPECT_EQ(r.runs, 1);
		KT_EXPECT_TRUE(r.irqs_off);
		KT_EXPECT_EQ(r.cpu, self);
		KT_EXPECT_FALSE(irqs_disabled());
	}

	call_record r = {};
	call_single_data_t csd = CSD_INIT(record_call, &r);
	KT_EXPECT_EQ(smp_call_function_single_async((int)self, &csd), 0);
	KT_EXPECT_EQ(r.runs, 1);
	KT_EXPECT_TRUE(r.irqs_off);
	KT_EXPECT_EQ(csd.node.u_flags, 0u);

	KT_EXPECT_EQ(smp_call_function_any(cpu_online_mask, record_call, &r, 1), 0);
	KT_EXPECT_EQ(r.runs, 2);
}

KTEST(smp_call, calls_to_cpus_not_running_are_refused)
{
	call_record r = {};
	// No secondary CPU is online yet; 32 is past every CPU.
	static constexpr int targets[] = {1, 32, -1};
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
	smp_call_function_many(cpu_online_mask, record_call, &r, true);
	preempt_enable();
	smp_call_function(record_call, &r, 1);
	kick_all_cpus_sync();
	KT_EXPECT_EQ(r.runs, 0);

	on_each_cpu_cond_mask(nullptr, record_call, &r, true, cpu_online_mask);
	KT_EXPECT_EQ(r.runs, 1);
	KT_EXPECT_TRUE(r.irqs_off);
	on_each_cpu_cond_mask(refuse, record_call, &r, true, cpu_online_mask);
	KT_EXPECT_EQ(r.runs, 1);
}
