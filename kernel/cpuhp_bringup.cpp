// Starting and stopping CPUs for the hotplug state machine: the bring-up
// and tear-down steps run by the controlling CPU, what the target CPU runs
// on its way in and out, the hotplug threads, and the boot-time bring-up
// of the secondary CPUs.
#include <asm/smp.h>
#include <zorka/bug.h>
#include <zorka/cpu.h>
#include <zorka/cpuhotplug.h>
#include <zorka/cpumask.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/irqdesc.h>
#include <zorka/kthread.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>
#include <zorka/sched.h>
#include <zorka/smp.h>
#include <zorka/smpboot.h>
#include <zorka/stop_machine.h>
#include <zorka/tick.h>

#include "cpuhp.h"

namespace zorka {

// A taken-down CPU leaves the kernel through the architecture.
__weak void arch_cpu_idle_dead()
{
	cpu_die();
}

// Step 90 up: start the CPU with its idle task and wait until it reaches
// its idle loop; then its hotplug thread takes over.
int bringup_cpu(unsigned int cpu)
{
	task_struct *idle = idle_thread_get(cpu);
	if (IS_ERR(idle))
		return (int)PTR_ERR(idle);

	// No interrupt descriptor comes or goes while the CPU starts.
	irq_lock_sparse();
	int ret = __cpu_up(cpu, idle);
	irq_unlock_sparse();
	if (ret)
		return ret;

	cpuhp_wait_ap(cpu, true);
	if (WARN_ON_ONCE(!cpu_online(cpu)))
		return -ECANCELED;

	kthread_unpark(cpuhp_thread_of(cpu));
	cpuhp_state target = cpuhp_get_target(cpu);
	if (target <= CPUHP_AP_ONLINE_IDLE)
		return 0;
	return cpuhp_kick_ap(cpu, target);
}

// Step 90 down. Kernel threads borrow no user address space yet, so the
// idle task has nothing to hand back.
int finish_cpu(unsigned int)
{
	return 0;
}

namespace {

// On the dying CPU, inside stop-machine with interrupts off.
int take_cpu_down(void *)
{
	unsigned int cpu = smp_processor_id();
	// Leaves the online mask and moves the CPU's interrupts away.
	int err = __cpu_disable();
	if (err < 0)
		return err;
	cpuhp_run_dying_steps(cpu);
	tick_handover_do_timer();
	// Queued stop work still runs: the stopper drains before parking.
	stop_machine_park((int)cpu);
	return 0;
}

} // namespace

// Step 149 down: stop the CPU and wait until it has left the kernel.
int takedown_cpu(unsigned int cpu)
{
	task_struct *thread = cpuhp_thread_of(cpu);
	kthread_park(thread);
	irq_lock_sparse();

	cpumask one = {};
	cpumask_set_cpu(cpu, &one);
	int err = stop_machine_cpuslocked(take_cpu_down, nullptr, &one);
	if (err) {
		// The CPU refused: its thread undoes what ran there.
		irq_unlock_sparse();
		kthread_unpark(thread);
		return err;
	}
	BUG_ON(cpu_online(cpu));

	cpuhp_wait_ap(cpu, false);
	BUG_ON(cpuhp_get_state(cpu) != CPUHP_AP_IDLE_DEAD);
	irq_unlock_sparse();

	__cpu_die(cpu);
	tick_cleanup_dead_cpu((int)cpu);
	return 0;
}

void cpuhp_online_idle(cpuhp_state state)
{
	// The boot CPU enters its idle loop with another state.
	if (state != CPUHP_AP_ONLINE_IDLE)
		return;
	unsigned int cpu = smp_processor_id();
	// Before anything can be scheduled here.
	stop_machine_unpark((int)cpu);
	cpuhp_ap_reached_idle(cpu);
}

void cpuhp_report_idle_dead()
{
	unsigned int cpu = smp_processor_id();
	cpuhp_ap_report_dead(cpu);
	rcu_report_dead(cpu);
	// This CPU can use neither RCU nor completions any more: another CPU
	// completes the controller's wait.
	smp_call_function_single((int)cpumask_first(cpu_online_mask), cpuhp_complete_idle_dead,
				 cpuhp_ap_record(cpu), 0);
}

namespace {

smp_hotplug_thread cpuhp_threads = {
	.store = nullptr,
	.list = {},
	.thread_should_run = cpuhp_should_run,
	.thread_fn = cpuhp_thread_fun,
	.create = cpuhp_create,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = true,
	.thread_comm = "cpuhp/%u",
};

} // namespace

void cpuhp_threads_init()
{
	cpuhp_threads.store = cpuhp_thread_store();
	BUG_ON(smpboot_register_percpu_thread(&cpuhp_threads));
	kthread_unpark(cpuhp_thread_of(smp_processor_id()));
}

void smp_init()
{
	idle_threads_init();
	cpuhp_threads_init();

	pr_info("smp: Bringing up secondary CPUs ...\n");
	bringup_nonboot_cpus(setup_max_cpus);

	unsigned int cpus = num_online_cpus();
	// One memory node in this system.
	int nodes = 1;
	pr_info("smp: Brought up %d node%s, %d CPU%s\n", nodes, nodes > 1 ? "s" : "", (int)cpus,
		cpus > 1 ? "s" : "");
	smp_cpus_done(setup_max_cpus);
}

} // namespace zorka
