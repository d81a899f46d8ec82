// Inter-processor interrupts: seven kinds, delivered as a range of per-CPU
// interrupts that the interrupt controller's driver hands over.
#include <asm/smp.h>
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/interrupt.h>
#include <zorka/irq_work.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>
#include <zorka/seq_file.h>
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

// No tick broadcast device: nothing to run.
__weak int tick_receive_broadcast() { return 0; }

void smp_cross_call(const cpumask *target, unsigned int ipinr)
{
	__ipi_send_mask(ipi_desc[ipinr], target);
}

void arch_send_call_function_ipi_mask(const cpumask *mask) { smp_cross_call(mask, IPI_CALL_FUNC); }

namespace {

void smp_cross_call_one(unsigned int cpu, unsigned int ipinr)
{
	cpumask one = {};
	cpumask_set_cpu(cpu, &one);
	smp_cross_call(&one, ipinr);
}

} // namespace

void arch_send_call_function_single_ipi(int cpu) { smp_cross_call_one((unsigned int)cpu, IPI_CALL_FUNC); }

void smp_send_reschedule(int cpu) { smp_cross_call_one((unsigned int)cpu, IPI_RESCHEDULE); }

void arch_irq_work_raise()
{
	if (arch_irq_work_has_interrupt())
		smp_cross_call_one(smp_processor_id(), IPI_IRQ_WORK);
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

namespace {

constexpr const char *ipi_types[NR_IPI] = {
	"Rescheduling interrupts",
	"Function call interrupts",
	"CPU stop interrupts",
	"CPU stop (for crash dump) interrupts",
	"Timer broadcast interrupts",
	"IRQ work interrupts",
	"CPU wake-up interrupts",
};

} // namespace

// The IPI lines of the interrupt listing: one per kind, a count per online
// CPU, then the error count.
int arch_show_interrupts(seq_file *p, int prec)
{
	for (unsigned int i = 0; i < NR_IPI; i++) {
		seq_printf(p, "%*s%u:%s", prec - 1, "IPI", i, prec >= 4 ? " " : "");
		unsigned int cpu;
		for_each_online_cpu(cpu)
			seq_printf(p, "%10u ", ipi_count(cpu, i));
		seq_printf(p, "      %s\n", ipi_types[i]);
	}
	seq_printf(p, "%*s: %10lu\n", prec, "Err", irq_err_count);
	return 0;
}

unsigned int ipi_count(unsigned int cpu, unsigned int ipinr)
{
	if (!ipi_irq_base || ipinr >= (unsigned int)nr_ipi)
		return 0;
	return kstat_irqs_cpu((unsigned int)ipi_irq_base + ipinr, (int)cpu);
}

} // namespace zorka
