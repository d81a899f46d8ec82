// CPU topology: thread and core (cluster) siblings, NUMA nodes.
//
// Least form until the device tree's cpu-map is parsed: the sibling masks
// are whatever has been stored in cpu_topology (empty at boot), and the
// system is one NUMA node of all online CPUs.
#pragma once

#include <zorka/cpumask.h>

namespace zorka {

struct cpu_topology {
	cpumask thread_sibling;
	cpumask core_sibling;
};

extern cpu_topology cpu_topology[NR_CPUS];

inline const cpumask *topology_sibling_cpumask(unsigned int cpu)
{
	return &cpu_topology[cpu].thread_sibling;
}

inline const cpumask *topology_core_cpumask(unsigned int cpu)
{
	return &cpu_topology[cpu].core_sibling;
}

// The CPUs sharing the last-level cache with `cpu`: its cluster once the
// cpu-map is known, until then every possible CPU (one cluster).
const cpumask *cpu_coregroup_mask(unsigned int cpu);

// A CPU's original capacity (1024 for the biggest CPU) and its setter, for
// the capacity tables of the device tree. A change is reported once by
// arch_update_cpu_topology, so that the scheduler rescans the capacities.
unsigned long arch_scale_cpu_capacity(int cpu);
void topology_set_cpu_scale(unsigned int cpu, unsigned long capacity);
int arch_update_cpu_topology();

inline int cpu_to_node(unsigned int cpu) { return 0; }
inline const cpumask *cpumask_of_node(int node) { return cpu_online_mask; }

} // namespace zorka
