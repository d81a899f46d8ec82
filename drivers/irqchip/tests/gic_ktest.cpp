// The GICv3 and the interrupt core on QEMU's virt machine: a PPI (the
// virtual timer's) through a per-CPU line, an SGI sent to this CPU, SPIs
// made pending at the distributor through their flow handlers, softirqs at
// interrupt exit, irq_work raised with interrupts off.
#include <asm/sysreg.h>
#include <zorka/interrupt.h>
#include <zorka/irq_work.h>
#include <zorka/irqdomain.h>
#include <zorka/ktest.h>
#include <zorka/of.h>
#include <zorka/of_irq.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>

using namespace zorka;

namespace {

// Waits (interrupts on) until `*counter` reaches `target`, or gives up.
bool wait_for(volatile unsigned int *counter, unsigned int target)
{
	for (unsigned long spins = 0; spins < 50000000UL; spins++) {
		if (__atomic_load_n(counter, __ATOMIC_ACQUIRE) >= target)
			return true;
		__asm__ __volatile__("yield");
	}
	return false;
}

DEFINE_PER_CPU(unsigned int, ppi_hits);
constinit volatile unsigned int ppi_total = 0;
constinit volatile bool ppi_saw_hardirq = false;

irqreturn_t vtimer_handler(int, void *dev_id)
{
	// Stop the timer: the line is level-triggered.
	write_sysreg(0x2, cntv_ctl_el0); // IMASK
	(*(unsigned int *)dev_id)++;
	ppi_saw_hardirq = in_hardirq() && irqs_disabled();
	__atomic_fetch_add(&ppi_total, 1u, __ATOMIC_RELEASE);
	return IRQ_HANDLED;
}

unsigned int map_vtimer()
{
	device_node *np = of_find_compatible_node(nullptr, nullptr, "arm,armv8-timer");
	if (!np)
		return 0;
	// Entries: secure, non-secure physical, virtual, hypervisor.
	return irq_of_parse_and_map(np, 2);
}

} // namespace

KTEST(gic, ppi_reaches_percpu_handler)
{
	unsigned int irq = map_vtimer();
	KT_EXPECT_NE(irq, 0u);
	if (!irq)
		return;
	KT_EXPECT_EQ(irq_get_irq_data(irq)->hwirq, 27ul);

	KT_EXPECT_EQ(request_percpu_irq(irq, vtimer_handler, "vtimer-test", &ppi_hits), 0);
	enable_percpu_irq(irq, IRQ_TYPE_NONE);
	KT_EXPECT_TRUE(irq_percpu_is_enabled(irq));

	unsigned int before = ppi_total;
	write_sysreg(1000, cntv_tval_el0);
	write_sysreg(0x1, cntv_ctl_el0); // enabled, not masked
	isb();
	KT_EXPECT_TRUE(wait_for(&ppi_total, before + 1));
	KT_EXPECT_TRUE(ppi_saw_hardirq);
	KT_EXPECT_EQ(kstat_irqs_cpu(irq, 0), 1u);

	disable_percpu_irq(irq);
	KT_EXPECT_FALSE(irq_percpu_is_enabled(irq));
	free_percpu_irq(irq, &ppi_hits);
}

namespace {

constinit volatile unsigned int work_runs = 0;
constinit volatile bool work_in_hardirq = false;

void work_fn(irq_work *)
{
	work_in_hardirq = in_hardirq();
	__atomic_fetch_add(&work_runs, 1u, __ATOMIC_RELEASE);
}

} // namespace

// irq_work queued with interrupts off runs once they are on, from the
// self-IPI (an SGI sent to this CPU).
KTEST(gic, irq_work_runs_from_self_ipi)
{
	static irq_work work = IRQ_WORK_INIT(work_fn);
	unsigned int before = work_runs;

	local_irq_disable();
	KT_EXPECT_TRUE(irq_work_queue(&work));
	KT_EXPECT_FALSE(irq_work_queue(&work)); // already pending
	for (int i = 0; i < 100000; i++)
		__asm__ __volatile__("yield");
	KT_EXPECT_EQ(work_runs, before); // masked: nothing ran yet
	local_irq_enable();

	KT_EXPECT_TRUE(wait_for(&work_runs, before + 1));
	KT_EXPECT_TRUE(work_in_hardirq);
	irq_work_sync(&work);
	KT_EXPECT_EQ(work_runs, before + 1);
}
