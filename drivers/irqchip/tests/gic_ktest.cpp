// The GICv3 and the interrupt core on QEMU's virt machine: a PPI (the
// EL1 physical timer's: the virtual one is the tick's) through a per-CPU line, an SGI sent to this CPU, SPIs
// made pending at the distributor through their flow handlers, softirqs at
// interrupt exit, irq_work raised with interrupts off, an SPI routed to
// each online CPU in turn by its affinity, a one-shot SPI held masked
// while its handler thread runs.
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

// The core's record of an interrupt that arrived while it could not run.
bool irqs_pending(irq_desc *desc)
{
	return __atomic_load_n(&desc->core_internal_state__do_not_mess_with_it, __ATOMIC_RELAXED) & IRQS_PENDING;
}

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
	write_sysreg(0x2, cntp_ctl_el0); // IMASK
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
	return irq_of_parse_and_map(np, 1);
}

} // namespace

KTEST(gic, ppi_reaches_percpu_handler)
{
	unsigned int irq = map_vtimer();
	KT_EXPECT_NE(irq, 0u);
	if (!irq)
		return;
	KT_EXPECT_EQ(irq_get_irq_data(irq)->hwirq, 30ul);

	KT_EXPECT_EQ(request_percpu_irq(irq, vtimer_handler, "vtimer-test", &ppi_hits), 0);
	enable_percpu_irq(irq, IRQ_TYPE_NONE);
	KT_EXPECT_TRUE(irq_percpu_is_enabled(irq));

	unsigned int before = ppi_total;
	write_sysreg(1000, cntp_tval_el0);
	write_sysreg(0x1, cntp_ctl_el0); // enabled, not masked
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

namespace {

constinit volatile unsigned int spi_hits = 0;
constinit volatile bool spi_in_hardirq = false;
constinit unsigned int spi_virq = 0;

irqreturn_t spi_handler(int irq, void *)
{
	spi_in_hardirq = in_hardirq();
	// A level line stays pending until the device (here the test) lets go.
	irq_set_irqchip_state((unsigned int)irq, IRQCHIP_STATE_PENDING, false);
	__atomic_fetch_add(&spi_hits, 1u, __ATOMIC_RELEASE);
	return IRQ_HANDLED;
}

// Maps an SPI nothing on the machine uses, as the device tree would
// describe it: <GIC_SPI n type>.
unsigned int map_spare_spi(unsigned int n, unsigned int type)
{
	device_node *gic = of_find_compatible_node(nullptr, nullptr, "arm,gic-v3");
	if (!gic)
		return 0;
	irq_fwspec spec = {};
	spec.fwnode = of_fwnode_handle(gic);
	spec.param_count = 3;
	spec.param[0] = 0;
	spec.param[1] = n;
	spec.param[2] = type;
	return irq_create_fwspec_mapping(&spec);
}

void spi_made_pending(ktest *kt, unsigned int n, unsigned int type)
{
	unsigned int irq = map_spare_spi(n, type);
	KT_EXPECT_NE(irq, 0u);
	if (!irq)
		return;
	irq_desc *desc = irq_to_desc(irq);
	KT_EXPECT_EQ(irq_get_irq_data(irq)->hwirq, (unsigned long)n + 32);
	KT_EXPECT_EQ(irq_get_trigger_type(irq), type);
	KT_EXPECT_TRUE(desc->handle_irq == handle_fasteoi_irq);

	KT_EXPECT_EQ(request_irq(irq, spi_handler, 0, "spi-test", &spi_virq), 0);
	KT_EXPECT_EQ(irqd_is_level_type(irq_get_irq_data(irq)), type == IRQ_TYPE_LEVEL_HIGH);
	bool masked = true;
	KT_EXPECT_EQ(irq_get_irqchip_state(irq, IRQCHIP_STATE_MASKED, &masked), 0);
	KT_EXPECT_FALSE(masked);

	unsigned int before = spi_hits;
	KT_EXPECT_EQ(irq_set_irqchip_state(irq, IRQCHIP_STATE_PENDING, true), 0);
	KT_EXPECT_TRUE(wait_for(&spi_hits, before + 1));
	KT_EXPECT_TRUE(spi_in_hardirq);
	for (int i = 0; i < 100000; i++)
		__asm__ __volatile__("yield");
	KT_EXPECT_EQ(spi_hits, before + 1);
	KT_EXPECT_EQ(kstat_irqs_usr(irq), 1u);

	// Disabled (lazily), the SPI that fires is masked, ended and left
	// pending in the core. Enabling replays an edge (retriggered through
	// the distributor); a level line is never resent: it fires again
	// while its device still asserts it.
	disable_irq(irq);
	KT_EXPECT_EQ(irq_set_irqchip_state(irq, IRQCHIP_STATE_PENDING, true), 0);
	for (int i = 0; i < 100000; i++)
		__asm__ __volatile__("yield");
	KT_EXPECT_EQ(spi_hits, before + 1);
	KT_EXPECT_TRUE(irqs_pending(desc));
	enable_irq(irq);
	if (type == IRQ_TYPE_LEVEL_HIGH) {
		for (int i = 0; i < 100000; i++)
			__asm__ __volatile__("yield");
		KT_EXPECT_EQ(spi_hits, before + 1);
		KT_EXPECT_EQ(irq_set_irqchip_state(irq, IRQCHIP_STATE_PENDING, true), 0);
	}
	KT_EXPECT_TRUE(wait_for(&spi_hits, before + 2));
	KT_EXPECT_FALSE(irqs_pending(desc));

	free_irq(irq, &spi_virq);
	irq_dispose_mapping(irq);
	spi_virq = irq;
}

} // namespace

KTEST(gic, spi_level_pending_through_distributor)
{
	spi_made_pending(kt, 100, IRQ_TYPE_LEVEL_HIGH);
}

KTEST(gic, spi_edge_pending_through_distributor)
{
	spi_made_pending(kt, 101, IRQ_TYPE_EDGE_RISING);
}

KTEST(gic, spi_rejects_falling_edge_and_low_level)
{
	unsigned int irq = map_spare_spi(102, IRQ_TYPE_LEVEL_HIGH);
	KT_EXPECT_NE(irq, 0u);
	KT_EXPECT_NE(irq_set_irq_type(irq, IRQ_TYPE_EDGE_FALLING), 0);
	KT_EXPECT_NE(irq_set_irq_type(irq, IRQ_TYPE_LEVEL_LOW), 0);
	KT_EXPECT_EQ(irq_get_trigger_type(irq), IRQ_TYPE_LEVEL_HIGH);
	irq_dispose_mapping(irq);
}

namespace {

constinit volatile unsigned int routed_hits = 0;
constinit volatile unsigned int routed_cpu = ~0u;

irqreturn_t routed_handler(int, void *)
{
	routed_cpu = smp_processor_id();
	__atomic_fetch_add(&routed_hits, 1u, __ATOMIC_RELEASE);
	return IRQ_HANDLED;
}

} // namespace

// The distributor routes an SPI to the one CPU its affinity names.
KTEST(gic, spi_arrives_on_the_cpu_of_its_affinity)
{
	unsigned int irq = map_spare_spi(103, IRQ_TYPE_EDGE_RISING);
	KT_EXPECT_NE(irq, 0u);
	if (!irq)
		return;
	int tag;
	KT_EXPECT_EQ(request_irq(irq, routed_handler, 0, "spi-route", &tag), 0);
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		cpumask one = {};
		cpumask_set_cpu(cpu, &one);
		KT_EXPECT_EQ(irq_set_affinity(irq, &one), 0);
		KT_EXPECT_TRUE(cpumask_equal(&irq_to_desc(irq)->irq_common_data_.effective_affinity, &one));
		unsigned int before = routed_hits;
		KT_EXPECT_EQ(irq_set_irqchip_state(irq, IRQCHIP_STATE_PENDING, true), 0);
		KT_EXPECT_TRUE(wait_for(&routed_hits, before + 1));
		KT_EXPECT_EQ(routed_cpu, cpu);
	}
	// A set with no online CPU leaves the routing as it was.
	cpumask none = {};
	KT_EXPECT_EQ(irq_set_affinity(irq, &none), -EINVAL);
	free_irq(irq, &tag);
	irq_dispose_mapping(irq);
}

namespace {

constinit volatile unsigned int threaded_hits = 0;
constinit volatile bool masked_at_distributor = false;
constinit volatile bool thread_in_task = false;

irqreturn_t spi_thread_fn(int irq, void *)
{
	bool masked = false;
	irq_get_irqchip_state((unsigned int)irq, IRQCHIP_STATE_MASKED, &masked);
	masked_at_distributor = masked;
	thread_in_task = in_task();
	// The device lets go of its level line.
	irq_set_irqchip_state((unsigned int)irq, IRQCHIP_STATE_PENDING, false);
	__atomic_fetch_add(&threaded_hits, 1u, __ATOMIC_RELEASE);
	return IRQ_HANDLED;
}

} // namespace

// A one-shot level SPI stays masked at the distributor while its thread
// runs (else it would fire again at once) and is unmasked when it returns.
KTEST(gic, oneshot_spi_is_masked_at_the_distributor_while_its_thread_runs)
{
	unsigned int irq = map_spare_spi(104, IRQ_TYPE_LEVEL_HIGH);
	KT_EXPECT_NE(irq, 0u);
	if (!irq)
		return;
	int tag;
	KT_EXPECT_EQ(request_threaded_irq(irq, nullptr, spi_thread_fn, IRQF_ONESHOT, "spi-thread", &tag), 0);
	unsigned int before = threaded_hits;
	KT_EXPECT_EQ(irq_set_irqchip_state(irq, IRQCHIP_STATE_PENDING, true), 0);
	KT_EXPECT_TRUE(wait_for(&threaded_hits, before + 1));
	synchronize_irq(irq);
	KT_EXPECT_TRUE(masked_at_distributor);
	KT_EXPECT_TRUE(thread_in_task);
	bool masked = true;
	KT_EXPECT_EQ(irq_get_irqchip_state(irq, IRQCHIP_STATE_MASKED, &masked), 0);
	KT_EXPECT_FALSE(masked);
	KT_EXPECT_EQ(threaded_hits, before + 1);
	free_irq(irq, &tag);
	irq_dispose_mapping(irq);
}
