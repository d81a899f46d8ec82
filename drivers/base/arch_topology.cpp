// CPU topology, least form (see <zorka/topology.h>).
#include <zorka/topology.h>

namespace zorka {

constinit struct cpu_topology cpu_topology[NR_CPUS] = {};

const cpumask *cpu_coregroup_mask(unsigned int cpu)
{
	const cpumask *core = &cpu_topology[cpu].core_sibling;
	return cpumask_empty(core) ? cpu_possible_mask : core;
}

namespace {

constexpr unsigned long full_capacity = 1024;

// The capacity below full, so that the zero default means full.
constinit unsigned long cpu_scale_deficit[NR_CPUS] = {};
constinit int update_topology = 0;

} // namespace

unsigned long arch_scale_cpu_capacity(int cpu)
{
	return full_capacity - READ_ONCE(cpu_scale_deficit[cpu]);
}

void topology_set_cpu_scale(unsigned int cpu, unsigned long capacity)
{
	if (arch_scale_cpu_capacity((int)cpu) == capacity || capacity > full_capacity)
		return;
	WRITE_ONCE(cpu_scale_deficit[cpu], full_capacity - capacity);
	WRITE_ONCE(update_topology, 1);
}

int arch_update_cpu_topology()
{
	return __atomic_exchange_n(&update_topology, 0, __ATOMIC_RELAXED);
}

} // namespace zorka
