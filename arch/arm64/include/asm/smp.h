// The boot CPU's half of bringing up the others: which CPUs exist, how each
// is started, and the boot CPU's own per-CPU state.
#pragma once

#include <zorka/types.h>

namespace zorka {

// MPIDR affinity of the running CPU, recorded as logical CPU 0 (with the
// "Booting Zorka on physical CPU" line).
void smp_setup_processor_id();
// Marks the CPUs of the device tree possible and chooses their methods.
void smp_init_cpus();
// nr_cpu_ids: one more than the highest possible CPU.
void setup_nr_cpu_ids();
// The boot CPU's per-CPU base, from its unit of the first chunk.
void smp_prepare_boot_cpu();

struct cpumask;

// Inter-processor interrupts: the kinds, their order fixed.
enum ipi_msg_type {
	IPI_RESCHEDULE,
	IPI_CALL_FUNC,
	IPI_CPU_STOP,
	IPI_CPU_CRASH_STOP,
	IPI_TIMER,
	IPI_IRQ_WORK,
	IPI_WAKEUP,
	NR_IPI
};

// The interrupt controller hands over a range of per-CPU interrupts, one
// per kind (at least 7); they are requested here and enabled on this CPU.
void set_smp_ipi_range(int ipi_base, int n);
// Enables (or disables) this CPU's IPIs: a CPU coming up (going down).
void ipi_setup(int cpu);
void ipi_teardown(int cpu);
// Sends an IPI of kind `ipinr` to the CPUs of `target`.
void smp_cross_call(const cpumask *target, unsigned int ipinr);
void arch_send_call_function_ipi_mask(const cpumask *mask);
void arch_send_call_function_single_ipi(int cpu);
void smp_send_reschedule(int cpu);
// The number of IPIs of a kind this CPU took.
unsigned int ipi_count(unsigned int cpu, unsigned int ipinr);

// What each kind does on the receiving CPU. The scheduler, the cross-CPU
// call queue and the tick broadcast define these; until they exist the
// defaults do nothing.
void scheduler_ipi();
void generic_smp_call_function_interrupt();
void tick_receive_broadcast();

} // namespace zorka
