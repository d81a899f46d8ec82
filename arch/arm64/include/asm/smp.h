// The boot CPU's half of bringing up the others: which CPUs exist, how each
// is started, and the boot CPU's own per-CPU state.
#pragma once

#include <zorka/compiler.h>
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
struct task_struct;

// Where a secondary CPU enters the kernel (physical, MMU off).
asmlinkage void secondary_entry_point();
// The started CPU's first C++ code, on its idle task's stack.
asmlinkage void secondary_start_kernel();

// What the boot CPU hands a starting CPU: its idle task, and the status
// the CPU writes back (CPU_BOOT_* and the stuck reasons).
struct secondary_data_t {
	task_struct *task;
	long status;
};
extern "C" {
extern secondary_data_t secondary_data;
}

constexpr long CPU_MMU_OFF = -1;
constexpr long CPU_BOOT_SUCCESS = 0;
constexpr long CPU_KILL_ME = 1;
constexpr long CPU_STUCK_IN_KERNEL = 2;
constexpr long CPU_PANIC_KERNEL = 3;
constexpr long CPU_STUCK_REASON_52_BIT_VA = 1L << 8;
constexpr long CPU_STUCK_REASON_NO_GRAN = 1L << 9;

// Prepares every possible CPU's start and marks it present.
void smp_prepare_cpus(unsigned int max_cpus);
// Starts `cpu` on its idle task; 0 once it is online.
int __cpu_up(unsigned int cpu, task_struct *idle);
void smp_cpus_done(unsigned int max_cpus);
// Hot unplug: on the dying CPU (inside stop-machine), on a survivor after
// it died, and the dying CPU's last steps from its idle loop.
int __cpu_disable();
void __cpu_die(unsigned int cpu);
[[noreturn]] void cpu_die();
// Stops every other CPU (panic, reboot).
void smp_send_stop();
// A CPU that lost the race to panic parks itself for good.
[[noreturn]] void panic_smp_self_stop();
// CPUs that could not be brought back.
extern int stuck_cpu_count;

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
struct seq_file;
// The IPI lines of the interrupt listing, numbers `prec` wide.
int arch_show_interrupts(seq_file *p, int prec);

// What each kind does on the receiving CPU: the scheduler, the cross-CPU
// call queue and the tick broadcast (none here: its default does nothing).
void scheduler_ipi();
void generic_smp_call_function_interrupt();
int tick_receive_broadcast();

} // namespace zorka
