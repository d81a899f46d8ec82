// Out-of-line CPU mask searches.
#include <zorka/bug.h>
#include <zorka/cpumask.h>

namespace zorka {

unsigned int cpumask_next(int n, const cpumask *srcp)
{
	return (unsigned int)find_next_bit(cpumask_bits(srcp), nr_cpumask_bits, (unsigned long)(n + 1));
}

unsigned int cpumask_next_and(int n, const cpumask *src1p, const cpumask *src2p)
{
	return (unsigned int)find_next_and_bit(cpumask_bits(src1p), cpumask_bits(src2p),
					       nr_cpumask_bits, (unsigned long)(n + 1));
}

unsigned int cpumask_any_but(const cpumask *mask, unsigned int cpu)
{
	int i;
	for_each_cpu(i, mask)
		if ((unsigned int)i != cpu)
			break;
	return (unsigned int)i;
}

int cpumask_next_wrap(int n, const cpumask *mask, int start, bool wrap)
{
	for (;;) {
		int next = (int)cpumask_next(n, mask);
		if (wrap && n < start && next >= start)
			return (int)nr_cpumask_bits; // come round to start
		if (next < (int)nr_cpumask_bits)
			return next;
		wrap = true;
		n = -1;
	}
}

namespace {
// This CPU's previous pick, shared by both distribute forms (a per-CPU int
// once per-CPU areas exist). Racy by design: a migration only perturbs the
// rotation.
unsigned int distribute_cpu_mask_prev[NR_CPUS];
} // namespace

unsigned int cpumask_any_and_distribute(const cpumask *src1p, const cpumask *src2p)
{
	unsigned int *prevp = &distribute_cpu_mask_prev[raw_smp_processor_id()];
	unsigned int prev = READ_ONCE(*prevp);
	unsigned int next = cpumask_next_and((int)prev, src1p, src2p);
	if (next >= nr_cpu_ids)
		next = cpumask_first_and(src1p, src2p);
	if (next < nr_cpu_ids)
		WRITE_ONCE(*prevp, next);
	return next;
}

unsigned int cpumask_any_distribute(const cpumask *srcp)
{
	unsigned int *prevp = &distribute_cpu_mask_prev[raw_smp_processor_id()];
	unsigned int prev = READ_ONCE(*prevp);
	unsigned int next = cpumask_next((int)prev, srcp);
	if (next >= nr_cpu_ids)
		next = cpumask_first(srcp);
	if (next < nr_cpu_ids)
		WRITE_ONCE(*prevp, next);
	return next;
}

unsigned int cpumask_local_spread(unsigned int i, int node)
{
	// One node: the node's online CPUs are all of them, and none lie outside.
	unsigned int online = num_online_cpus();
	int cpu;
	if (online) {
		i %= online;
		for_each_cpu(cpu, cpu_online_mask)
			if (i-- == 0)
				return (unsigned int)cpu;
	}
	// The online mask changed underneath.
	BUG();
}

} // namespace zorka
