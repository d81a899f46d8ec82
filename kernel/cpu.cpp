// The CPU masks: possible and online CPUs.
//
// First form until secondary bring-up and hotplug: the boot CPU, number 0,
// is possible and online from the start; nr_cpu_ids keeps the build's bound
// until the possible CPUs are enumerated at boot.
#include <zorka/cpumask.h>

namespace zorka {

constinit unsigned int nr_cpu_ids = NR_CPUS;
constinit cpumask __cpu_possible_mask = {{1UL}};
constinit cpumask __cpu_online_mask = {{1UL}};
constinit atomic_t __num_online_cpus = ATOMIC_INIT(1);

void set_cpu_possible(unsigned int cpu, bool possible)
{
	if (possible)
		cpumask_set_cpu(cpu, &__cpu_possible_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_possible_mask);
}

// The boot CPU is possible, present, online and active from the start; its
// number is the one the others are counted against.
constinit unsigned int __boot_cpu_id = 0;

void boot_cpu_init()
{
	unsigned int cpu = smp_processor_id();
	set_cpu_online(cpu, true);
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
