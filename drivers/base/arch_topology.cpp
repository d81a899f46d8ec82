// CPU topology (see <zorka/topology.h>).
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

void store_cpu_topology(unsigned int cpuid, u64 mpidr)
{
	struct cpu_topology *t = &cpu_topology[cpuid];
	// Without a cpu-map: a multithreaded core numbers its threads in
	// Aff0; otherwise Aff0 is the core and Aff1 the cluster.
	if (mpidr & MPIDR_MT_BIT) {
		t->thread_id = (int)(mpidr & 0xff);
		t->core_id = (int)((mpidr >> 8) & 0xff);
		t->package_id = (int)((mpidr >> 16) & 0xff);
	} else {
		t->thread_id = -1;
		t->core_id = (int)(mpidr & 0xff);
		t->package_id = (int)((mpidr >> 8) & 0xff);
	}
	t->cluster_id = -1;
	update_siblings_masks(cpuid);
}

void update_siblings_masks(unsigned int cpuid)
{
	struct cpu_topology *cpuid_topo = &cpu_topology[cpuid];
	cpumask_set_cpu(cpuid, &cpuid_topo->thread_sibling);
	cpumask_set_cpu(cpuid, &cpuid_topo->core_sibling);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (cpu == cpuid || !cpu_present(cpu))
			continue;
		struct cpu_topology *t = &cpu_topology[cpu];
		if (t->package_id != cpuid_topo->package_id)
			continue;
		cpumask_set_cpu(cpuid, &t->core_sibling);
		cpumask_set_cpu(cpu, &cpuid_topo->core_sibling);
		if (t->core_id != cpuid_topo->core_id || cpuid_topo->thread_id < 0)
			continue;
		cpumask_set_cpu(cpuid, &t->thread_sibling);
		cpumask_set_cpu(cpu, &cpuid_topo->thread_sibling);
	}
}

void remove_cpu_topology(unsigned int cpu)
{
	for (unsigned int sibling = 0; sibling < NR_CPUS; sibling++) {
		cpumask_clear_cpu(cpu, &cpu_topology[sibling].core_sibling);
		cpumask_clear_cpu(cpu, &cpu_topology[sibling].thread_sibling);
	}
	cpumask_clear(&cpu_topology[cpu].core_sibling);
	cpumask_clear(&cpu_topology[cpu].thread_sibling);
	cpumask_set_cpu(cpu, &cpu_topology[cpu].core_sibling);
	cpumask_set_cpu(cpu, &cpu_topology[cpu].thread_sibling);
}

} // namespace zorka
