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
