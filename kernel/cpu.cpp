// The CPU masks: possible, present, online and active CPUs.
//
// First form until secondary bring-up and hotplug: the boot CPU, number 0,
// is possible and online from the start; nr_cpu_ids keeps the build's bound
// until the possible CPUs are enumerated at boot.
#include <zorka/cpumask.h>

namespace zorka {

constinit unsigned int nr_cpu_ids = NR_CPUS;
constinit cpumask __cpu_possible_mask = {{1UL}};
constinit cpumask __cpu_online_mask = {{1UL}};
constinit cpumask __cpu_present_mask = {{1UL}};
constinit cpumask __cpu_active_mask = {{1UL}};
constinit atomic_t __num_online_cpus = ATOMIC_INIT(1);

void set_cpu_possible(unsigned int cpu, bool possible)
{
	if (possible)
		cpumask_set_cpu(cpu, &__cpu_possible_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_possible_mask);
}

void set_cpu_present(unsigned int cpu, bool present)
{
	if (present)
		cpumask_set_cpu(cpu, &__cpu_present_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_present_mask);
}

void set_cpu_active(unsigned int cpu, bool active)
{
	if (active)
		cpumask_set_cpu(cpu, &__cpu_active_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_active_mask);
}

// The boot CPU is possible, present, online and active from the start; its
// number is the one the others are counted against.
constinit unsigned int __boot_cpu_id = 0;

void boot_cpu_init()
{
	unsigned int cpu = smp_processor_id();
	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_possible(cpu, true);
	__boot_cpu_id = cpu;
}

// First form until CPU hotplug: the boot CPU has no hotplug state to set.
void boot_cpu_hotplug_init() {}

void set_cpu_online(unsigned int cpu, bool online)
{
	// The count follows the bit changes only, so repeated calls are harmless.
	if (online) {
		if (!cpumask_test_and_set_cpu(cpu, &__cpu_online_mask))
			atomic_inc(&__num_online_cpus);
	} else {
		if (cpumask_test_and_clear_cpu(cpu, &__cpu_online_mask))
			atomic_dec(&__num_online_cpus);
	}
}

} // namespace zorka

#include <zorka/cpu.h>

namespace zorka {

void cpus_read_lock() {}
void cpus_read_unlock() {}

} // namespace zorka

#include <zorka/cpuhotplug.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/mutex.h>

namespace zorka {

namespace {

struct cpuhp_step {
	const char *name;
	cpuhp_callback_t startup;
	cpuhp_callback_t teardown;
};

constinit DEFINE_MUTEX(cpuhp_state_mutex);
constinit cpuhp_step cpuhp_steps[CPUHP_ONLINE + 1] = {};

} // namespace

int __cpuhp_setup_state_cpuslocked(cpuhp_state state, const char *name, bool invoke,
				   cpuhp_callback_t startup, cpuhp_callback_t teardown,
				   bool multi_instance)
{
	if (state <= CPUHP_OFFLINE || state >= CPUHP_ONLINE || !name)
		return -EINVAL;
	int slot = state;
	{
		mutex_guard g(&cpuhp_state_mutex);
		if (state == CPUHP_AP_ONLINE_DYN) {
			for (slot = CPUHP_AP_ONLINE_DYN; slot < CPUHP_AP_ONLINE_DYN_END; slot++)
				if (!cpuhp_steps[slot].name)
					break;
			if (slot == CPUHP_AP_ONLINE_DYN_END)
				return -ENOSPC;
		} else if (cpuhp_steps[slot].name) {
			return -EBUSY;
		}
		cpuhp_steps[slot] = {name, startup, teardown};
	}
	if (invoke && startup) {
		unsigned int cpu;
		for_each_online_cpu(cpu) {
			int ret = startup(cpu);
			if (ret) {
				__cpuhp_remove_state((cpuhp_state)slot, false);
				return ret;
			}
		}
	}
	// A dynamic state is reported by its number, a fixed one by 0.
	return state == CPUHP_AP_ONLINE_DYN ? slot : 0;
}

void __cpuhp_remove_state(cpuhp_state state, bool invoke)
{
	if (state <= CPUHP_OFFLINE || state >= CPUHP_ONLINE)
		return;
	mutex_guard g(&cpuhp_state_mutex);
	cpuhp_steps[state] = {};
}

void cpuhp_cpu_down(unsigned int cpu)
{
	set_cpu_online(cpu, false);
	for (int s = CPUHP_ONLINE - 1; s > CPUHP_OFFLINE; s--) {
		cpuhp_callback_t fn;
		{
			mutex_guard g(&cpuhp_state_mutex);
			fn = cpuhp_steps[s].teardown;
		}
		if (fn)
			fn(cpu);
	}
}

} // namespace zorka

#ifndef ZORKA_HOST
// Bringing secondary CPUs up at boot, first form: each present CPU is
// started on an idle task of its own and runs its starting steps; taking
// CPUs down again comes with the full state machine.
#include <asm/smp.h>
#include <zorka/err.h>
#include <zorka/hrtimer.h>
#include <zorka/timer.h>
#include <zorka/printk.h>
#include <zorka/sched.h>
#include <zorka/sched/task.h>

namespace zorka {

constinit unsigned int setup_max_cpus = NR_CPUS;

namespace {

constinit task_struct *idle_threads[NR_CPUS] = {};

enum : int { CPU_POST_DEAD = 9, CPU_DEAD = 7, CPU_ONLINE_STATE = 2 };
constinit int cpu_hotplug_state[NR_CPUS] = {};

} // namespace

task_struct *idle_thread_get(unsigned int cpu)
{
	task_struct *tsk = idle_threads[cpu];
	return tsk ? tsk : ERR_PTR<task_struct>(-ENOMEM);
}

void idle_threads_init()
{
	unsigned int boot_cpu = smp_processor_id();
	idle_threads[boot_cpu] = current;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (cpu == boot_cpu || !cpu_possible(cpu) || idle_threads[cpu])
			continue;
		task_struct *tsk = fork_idle((int)cpu);
		if (IS_ERR(tsk))
			pr_err("SMP: fork_idle() failed for CPU %u\n", cpu);
		else
			idle_threads[cpu] = tsk;
	}
}

// The starting steps run on the new CPU with interrupts off.
void notify_cpu_starting(unsigned int cpu)
{
	for (int s = CPUHP_BRINGUP_CPU + 1; s <= CPUHP_AP_ONLINE; s++) {
		cpuhp_callback_t fn;
		{
			mutex_guard g(&cpuhp_state_mutex);
			fn = cpuhp_steps[s].startup;
		}
		if (fn)
			fn(cpu);
	}
}

void cpuhp_online_idle(cpuhp_state) {}

bool cpu_report_death()
{
	__atomic_store_n(&cpu_hotplug_state[smp_processor_id()], CPU_DEAD, __ATOMIC_SEQ_CST);
	return true;
}

bool cpu_wait_death(unsigned int cpu, int)
{
	return __atomic_load_n(&cpu_hotplug_state[cpu], __ATOMIC_SEQ_CST) == CPU_DEAD;
}

int cpu_up(unsigned int cpu, cpuhp_state)
{
	if (cpu_online(cpu))
		return 0;
	if (!cpu_present(cpu))
		return -EINVAL;
	task_struct *idle = idle_thread_get(cpu);
	if (IS_ERR(idle))
		return (int)PTR_ERR(idle);
	// The steps the controlling CPU runs before the new one starts.
	int ret = smpcfd_prepare_cpu(cpu);
	if (!ret)
		ret = hrtimers_prepare_cpu(cpu);
	if (!ret)
		ret = timers_prepare_cpu(cpu);
	for (int s = CPUHP_OFFLINE + 1; !ret && s < CPUHP_BRINGUP_CPU; s++) {
		cpuhp_callback_t fn;
		{
			mutex_guard g(&cpuhp_state_mutex);
			fn = cpuhp_steps[s].startup;
		}
		if (fn)
			ret = fn(cpu);
	}
	if (ret)
		return ret;
	cpu_hotplug_state[cpu] = CPU_ONLINE_STATE;
	ret = __cpu_up(cpu, idle);
	if (!ret)
		set_cpu_active(cpu, true);
	return ret;
}

void bringup_nonboot_cpus(unsigned int max_cpus)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_present(cpu))
			continue;
		if (num_online_cpus() >= max_cpus)
			break;
		if (!cpu_online(cpu))
			cpu_up(cpu, CPUHP_ONLINE);
	}
}

void smp_init()
{
	idle_threads_init();
	pr_info("smp: Bringing up secondary CPUs ...\n");
	bringup_nonboot_cpus(setup_max_cpus);
	unsigned int ncpus = num_online_cpus();
	pr_info("smp: Brought up %d node%s, %d CPU%s\n", 1, "", ncpus, ncpus > 1 ? "s" : "");
	smp_cpus_done(setup_max_cpus);
}

} // namespace zorka
#endif
