// CPU topology: thread and core (cluster) siblings, NUMA nodes.
//
// Without a device-tree cpu-map the numbers come from each CPU's MPIDR as
// it starts; the system is one NUMA node of all online CPUs.
#pragma once

#include <zorka/cpumask.h>

namespace zorka {

struct cpu_topology {
	int thread_id;
	int core_id;
	int cluster_id;
	int package_id;
	cpumask thread_sibling;
	cpumask core_sibling;
};

extern cpu_topology cpu_topology[NR_CPUS];

// MPIDR_EL1.MT: the lowest affinity level numbers hardware threads.
constexpr u64 MPIDR_MT_BIT = 1UL << 24;

// Records a starting CPU's place from its MPIDR and links its siblings.
void store_cpu_topology(unsigned int cpuid, u64 mpidr);
void update_siblings_masks(unsigned int cpuid);
// A CPU going away leaves every sibling mask.
void remove_cpu_topology(unsigned int cpu);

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
