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

inline int cpu_to_node(unsigned int cpu) { return 0; }
inline const cpumask *cpumask_of_node(int node) { return cpu_online_mask; }

} // namespace zorka
