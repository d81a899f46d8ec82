// Starting secondary CPUs, and taking them down again.
#include <asm/boot.h>
#include <asm/cacheflush.h>
#include <asm/cpu.h>
#include <asm/cpu_ops.h>
#include <asm/cpufeature.h>
#include <asm/mmu.h>
#include <asm/smp.h>
#include <asm/smp_plat.h>
#include <asm/sysreg.h>
#include <zorka/completion.h>
#include <zorka/cpu.h>
#include <zorka/cpuhotplug.h>
#include <zorka/cpumask.h>
#include <zorka/delay.h>
#include <zorka/errno.h>
#include <zorka/irq.h>
#include <zorka/jiffies.h>
#include <zorka/kernel.h>
#include <zorka/panic.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>
#include <zorka/rcupdate.h>
#include <zorka/sched.h>
#include <zorka/topology.h>

namespace zorka {

constinit secondary_data_t secondary_data = {};
constinit int stuck_cpu_count = 0;

namespace {

// Signalled by each CPU as it comes online.
constinit DECLARE_COMPLETION(cpu_running);

// The boot CPU reads what a CPU wrote with its MMU off.
long read_early_boot_status()
{
	dcache_inval_poc((unsigned long)&early_boot_status,
			 (unsigned long)&early_boot_status + sizeof(early_boot_status));
	return (long)READ_ONCE(early_boot_status);
}

bool op_cpu_kill(unsigned int cpu)
{
	const cpu_operations *ops = get_cpu_ops((int)cpu);
	// Without a way to ask, assume the CPU is gone.
	if (!ops || !ops->cpu_kill)
		return true;
	return ops->cpu_kill(cpu) == 0;
}

// TTBR0 holds only the reserved (empty) tables from here on.
void cpu_uninstall_idmap()
{
	write_sysreg(__pa_symbol(reserved_tables), ttbr0_el1);
	isb();
	local_flush_tlb_all();
}

// A CPU that may not join: report why and never come back.
[[noreturn]] void cpu_die_early(unsigned int cpu, cap_verdict v)
{
	const cpu_operations *ops = get_cpu_ops((int)cpu);
	set_cpu_present(cpu, false);
	if (v == CAP_CPU_DIE && ops && ops->cpu_die) {
		WRITE_ONCE(secondary_data.status, CPU_KILL_ME);
		dcache_clean_inval_poc((unsigned long)&secondary_data, (unsigned long)(&secondary_data + 1));
		ops->cpu_die(cpu);
	}
	WRITE_ONCE(secondary_data.status, v == CAP_CPU_PARK ? CPU_PANIC_KERNEL : CPU_STUCK_IN_KERNEL);
	dcache_clean_inval_poc((unsigned long)&secondary_data, (unsigned long)(&secondary_data + 1));
	__asm__ __volatile__("msr daifset, #0xf" ::: "memory");
	for (;;)
		__asm__ __volatile__("wfe\n\twfi");
}

} // namespace

void smp_prepare_cpus(unsigned int max_cpus)
{
	unsigned int this_cpu = smp_processor_id();
	store_cpu_topology(this_cpu, cpu_logical_map(this_cpu));
	if (max_cpus == 0)
		return;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (cpu == this_cpu || !cpu_possible(cpu))
			continue;
		const cpu_operations *ops = get_cpu_ops((int)cpu);
		if (!ops || !ops->cpu_prepare || ops->cpu_prepare(cpu))
			continue;
		set_cpu_present(cpu, true);
	}
}

int __cpu_up(unsigned int cpu, task_struct *idle)
{
	const cpu_operations *ops = get_cpu_ops((int)cpu);
	if (!ops || !ops->cpu_boot)
		return -EOPNOTSUPP;

	// The new CPU reads its task with the MMU on (coherent), but may
	// write its early status with the MMU off.
	secondary_data.task = idle;
	secondary_data.status = CPU_MMU_OFF;
	early_boot_status = (u64)CPU_MMU_OFF;
	dcache_clean_inval_poc((unsigned long)&early_boot_status,
			       (unsigned long)&early_boot_status + sizeof(early_boot_status));
	reinit_completion(&cpu_running);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	int ret = ops->cpu_boot(cpu);
	if (ret) {
		pr_err("CPU%u: failed to boot: %d\n", cpu, ret);
		return ret;
	}
	wait_for_completion_timeout(&cpu_running, msecs_to_jiffies(5000));
	if (cpu_online(cpu))
		return 0;

	pr_crit("CPU%u: failed to come online\n", cpu);
	secondary_data.task = nullptr;
	long status = READ_ONCE(secondary_data.status);
	if (status == CPU_MMU_OFF)
		status = read_early_boot_status();

	switch (status & 0xff) {
	case CPU_KILL_ME:
		if (op_cpu_kill(cpu)) {
			pr_crit("CPU%u: died during early boot\n", cpu);
			break;
		}
		pr_crit("CPU%u: may not have shut down cleanly\n", cpu);
		[[fallthrough]];
	case CPU_STUCK_IN_KERNEL:
		pr_crit("CPU%u: is stuck in kernel\n", cpu);
		if (status & CPU_STUCK_REASON_52_BIT_VA)
			pr_crit("CPU%u: does not support 52-bit VAs\n", cpu);
		if (status & CPU_STUCK_REASON_NO_GRAN)
			pr_crit("CPU%u: does not support %luK granule\n", cpu, 4UL);
		stuck_cpu_count++;
		break;
	case CPU_PANIC_KERNEL:
		panic("CPU%u detected unsupported configuration\n", cpu);
	default:
		pr_err("CPU%u: failed in unknown state : 0x%lx\n", cpu, (unsigned long)status);
		stuck_cpu_count++;
		break;
	}
	return -EIO;
}

asmlinkage void secondary_start_kernel()
{
	// Nothing per-CPU may be touched before the offset is ours.
	task_struct *idle = current;
	unsigned int cpu = task_cpu(idle);
	set_my_cpu_offset(per_cpu_offset(cpu));
	cpu_uninstall_idmap();

	rcu_cpu_starting(cpu);
	cap_verdict v = check_local_cpu_capabilities((int)cpu);
	if (v != CAP_CPU_OK)
		cpu_die_early(cpu, v);

	const cpu_operations *ops = get_cpu_ops((int)cpu);
	if (ops && ops->cpu_postboot)
		ops->cpu_postboot();

	cpuinfo_store_cpu((int)cpu);
	store_cpu_topology(cpu, cpu_logical_map(cpu));

	notify_cpu_starting(cpu);
	ipi_setup((int)cpu);

	u64 mpidr = read_sysreg(mpidr_el1) & MPIDR_HWID_BITMASK;
	pr_info("CPU%u: Booted secondary processor 0x%010lx [0x%08x]\n", cpu, (unsigned long)mpidr,
		(unsigned int)read_sysreg(midr_el1));

	WRITE_ONCE(secondary_data.status, CPU_BOOT_SUCCESS);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	set_cpu_online(cpu, true);
	complete(&cpu_running);

	__asm__ __volatile__("msr daifclr, #0xf" ::: "memory");
	cpu_startup_entry(CPUHP_AP_ONLINE_IDLE);
}

void smp_cpus_done(unsigned int)
{
	pr_info("SMP: Total of %d processors activated.\n", num_online_cpus());
	u32 el1 = READ_ONCE(cpu_boot_modes[0]);
	u32 el2 = READ_ONCE(cpu_boot_modes[1]);
	// Each word keeps its initial (other) mode until a CPU enters there.
	bool any_el1 = el1 == BOOT_CPU_MODE_EL1;
	bool any_el2 = el2 == BOOT_CPU_MODE_EL2;
	if (any_el2 && !any_el1)
		pr_info("CPU: All CPU(s) started at EL2\n");
	else if (any_el1 && !any_el2)
		pr_info("CPU: All CPU(s) started at EL1\n");
	else {
		pr_warn("CPU: CPUs started in inconsistent modes\n");
		add_taint(TAINT_CPU_OUT_OF_SPEC);
	}
}

// Hot unplug, on the dying CPU with interrupts off (inside stop-machine).
int __cpu_disable()
{
	unsigned int cpu = smp_processor_id();
	const cpu_operations *ops = get_cpu_ops((int)cpu);
	if (!ops || !ops->cpu_die)
		return -EOPNOTSUPP;
	if (ops->cpu_disable) {
		int ret = ops->cpu_disable(cpu);
		if (ret)
			return ret;
	}
	remove_cpu_topology(cpu);
	set_cpu_online(cpu, false);
	ipi_teardown((int)cpu);
	irq_migrate_all_off_this_cpu();
	return 0;
}

// On a surviving CPU: wait for the dying one to report, then make sure the
// firmware has it.
void __cpu_die(unsigned int cpu)
{
	if (!cpu_wait_death(cpu, 5)) {
		pr_crit("CPU%u: cpu didn't die\n", cpu);
		return;
	}
	pr_debug("CPU%u: died\n", cpu);
	const cpu_operations *ops = get_cpu_ops((int)cpu);
	if (ops && ops->cpu_kill) {
		int err = ops->cpu_kill(cpu);
		if (err)
			pr_warn("CPU%d may not have shut down cleanly: %d\n", cpu, err);
	}
}

// The dying CPU's last steps, from its idle loop.
void cpu_die()
{
	unsigned int cpu = smp_processor_id();
	const cpu_operations *ops = get_cpu_ops((int)cpu);
	__asm__ __volatile__("msr daifset, #0xf" ::: "memory");
	// From here the survivor may power us off at any moment.
	(void)cpu_report_death();
	ops->cpu_die(cpu);
	panic("CPU%u: cpu_die() returned\n", cpu);
}

void panic_smp_self_stop()
{
	pr_debug("CPU %u will stop doing anything useful since another CPU has paniced\n",
		 smp_processor_id());
	set_cpu_online(smp_processor_id(), false);
	__asm__ __volatile__("msr daifset, #0xf" ::: "memory");
	for (;;)
		__asm__ __volatile__("wfe\n\twfi");
}

void smp_send_stop()
{
	if (num_online_cpus() > 1) {
		cpumask mask;
		cpumask_copy(&mask, cpu_online_mask);
		cpumask_clear_cpu(smp_processor_id(), &mask);
		if (system_state <= SYSTEM_RUNNING)
			pr_crit("SMP: stopping secondary CPUs\n");
		smp_cross_call(&mask, IPI_CPU_STOP);
	}
	// Up to one second for the others to go.
	for (unsigned long timeout = USEC_PER_SEC; num_online_cpus() > 1 && timeout; timeout--)
		__udelay(1);
	if (num_online_cpus() > 1)
		pr_warn("SMP: failed to stop secondary CPUs %*pbl\n", (int)nr_cpu_ids, cpu_online_mask->bits);
}

} // namespace zorka
