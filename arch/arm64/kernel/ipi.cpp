// Inter-processor interrupts: seven kinds, delivered as a range of per-CPU
// interrupts that the interrupt controller's driver hands over.
#include <asm/smp.h>
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/interrupt.h>
#include <zorka/irq_work.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>
#include <zorka/smp.h>

namespace zorka {

namespace {

constexpr int MAX_IPI = NR_IPI;

constinit int ipi_irq_base = 0;
constinit int nr_ipi = MAX_IPI;
constinit irq_desc *ipi_desc[MAX_IPI] = {};

[[noreturn]] void local_cpu_stop()
{
	set_cpu_online(smp_processor_id(), false);
	__asm__ __volatile__("msr daifset, #0xf" ::: "memory");
	for (;;)
		__asm__ __volatile__("wfi");
}

void do_handle_IPI(int ipinr)
{
	unsigned int cpu = smp_processor_id();
	switch (ipinr) {
	case IPI_RESCHEDULE:
		scheduler_ipi();
		break;
	case IPI_CALL_FUNC:
		generic_smp_call_function_interrupt();
		break;
	case IPI_CPU_STOP:
		local_cpu_stop();
	case IPI_CPU_CRASH_STOP:
		// No crash-dump support.
		break;
	case IPI_TIMER:
		tick_receive_broadcast();
		break;
	case IPI_IRQ_WORK:
		irq_work_run();
		break;
	default:
		pr_crit("CPU%u: Unknown IPI message 0x%x\n", cpu, ipinr);
		break;
	}
}

irqreturn_t ipi_handler(int irq, void *)
{
	do_handle_IPI(irq - ipi_irq_base);
	return IRQ_HANDLED;
}

} // namespace

__weak void scheduler_ipi() {}
__weak void generic_smp_call_function_interrupt() {}
__weak void tick_receive_broadcast() {}

void smp_cross_call(const cpumask *target, unsigned int ipinr)
{
	__ipi_send_mask(ipi_desc[ipinr], target);
}

void arch_send_call_function_ipi_mask(const cpumask *mask) { smp_cross_call(mask, IPI_CALL_FUNC); }

void arch_send_call_function_single_ipi(int cpu)
{
	cpumask one = {};
	cpumask_set_cpu((unsigned int)cpu, &one);
	smp_cross_call(&one, IPI_CALL_FUNC);
}

void smp_send_reschedule(int cpu)
{
	cpumask one = {};
	cpumask_set_cpu((unsigned int)cpu, &one);
	smp_cross_call(&one, IPI_RESCHEDULE);
}

void arch_irq_work_raise()
{
	if (!arch_irq_work_has_interrupt())
		return;
	cpumask one = {};
	cpumask_set_cpu(smp_processor_id(), &one);
	smp_cross_call(&one, IPI_IRQ_WORK);
}

bool arch_irq_work_has_interrupt() { return READ_ONCE(ipi_irq_base) != 0; }

void ipi_setup(int cpu)
{
	(void)cpu;
	if (WARN_ON_ONCE(!ipi_irq_base))
		return;
	for (int i = 0; i < nr_ipi; i++)
		enable_percpu_irq((unsigned int)(ipi_irq_base + i), 0);
}

void ipi_teardown(int cpu)
{
	(void)cpu;
	if (WARN_ON_ONCE(!ipi_irq_base))
		return;
	for (int i = 0; i < nr_ipi; i++)
		disable_percpu_irq((unsigned int)(ipi_irq_base + i));
}

void set_smp_ipi_range(int ipi_base, int n)
{
	WARN_ON(n < MAX_IPI);
	nr_ipi = n < MAX_IPI ? n : MAX_IPI;

	for (int i = 0; i < nr_ipi; i++) {
		int err = request_percpu_irq((unsigned int)(ipi_base + i), ipi_handler, "IPI", &cpu_number);
		WARN_ON(err);
		ipi_desc[i] = irq_to_desc((unsigned int)(ipi_base + i));
		irq_set_status_flags((unsigned int)(ipi_base + i), IRQ_HIDDEN);
	}
	ipi_irq_base = ipi_base;
	ipi_setup((int)smp_processor_id());
}

unsigned int ipi_count(unsigned int cpu, unsigned int ipinr)
{
	if (!ipi_irq_base || ipinr >= (unsigned int)nr_ipi)
		return 0;
	return kstat_irqs_cpu((unsigned int)ipi_irq_base + ipinr, (int)cpu);
}

} // namespace zorka
