// The fair scheduling class.
#include "fair.h"

#include <zorka/bitops.h>
#include <zorka/compiler.h>

namespace zorka {

constinit const u32 prio_weight_table[NICE_WIDTH] = {
	/* -20 */ 88761, 71755, 56483, 46273, 36291,
	/* -15 */ 29154, 23254, 18705, 14949, 11916,
	/* -10 */ 9548, 7620, 6100, 4904, 3906,
	/*  -5 */ 3121, 2501, 1991, 1586, 1277,
	/*   0 */ 1024, 820, 655, 526, 423,
	/*   5 */ 335, 272, 215, 172, 137,
	/*  10 */ 110, 87, 70, 56, 45,
	/*  15 */ 36, 29, 23, 18, 15,
};

constinit const u32 prio_inverse_weight_table[NICE_WIDTH] = {
	/* -20 */ 48388, 59856, 76040, 92818, 118348,
	/* -15 */ 147320, 184698, 229616, 287308, 360437,
	/* -10 */ 449829, 563644, 704093, 875809, 1099582,
	/*  -5 */ 1376151, 1717300, 2157191, 2708050, 3363326,
	/*   0 */ 4194304, 5237765, 6557202, 8165337, 10153587,
	/*   5 */ 12820798, 15790321, 19976592, 24970740, 31350126,
	/*  10 */ 39045157, 49367440, 61356676, 76695844, 95443717,
	/*  15 */ 119304647, 148102320, 186737708, 238609294, 286331153,
};

constinit u32 sysctl_sched_latency = 6000000;
constinit u32 normalized_sysctl_sched_latency = 6000000;
constinit u32 sysctl_sched_min_granularity = 750000;
constinit u32 normalized_sysctl_sched_min_granularity = 750000;
constinit u32 sysctl_sched_wakeup_granularity = 1000000;
constinit u32 normalized_sysctl_sched_wakeup_granularity = 1000000;
constinit u32 sysctl_sched_child_runs_first = 0;
constinit u32 sysctl_sched_tunable_scaling = SCHED_TUNABLESCALING_LOG;
// Above this many tasks the period stretches instead of slices shrinking.
constinit u32 nr_latency_tasks = 8;

u64 __calc_delta(u64 delta_exec, unsigned long weight, unsigned long lw_weight, u32 *inv)
{
	u64 fact = scale_load_down(weight);
	u32 fact_hi = (u32)(fact >> 32);
	int shift = WMULT_SHIFT;
	int fs;

	if (!*inv)
		*inv = inverse_weight_of(lw_weight);

	// Keep the factor in 32 bits so the product with delta fits 96 bits
	// and the final shift stays exact.
	if (fact_hi) {
		fs = fls(fact_hi);
		shift -= fs;
		fact >>= fs;
	}
	fact = (u64)(u32)fact * *inv;
	fact_hi = (u32)(fact >> 32);
	if (fact_hi) {
		fs = fls(fact_hi);
		shift -= fs;
		fact >>= fs;
	}
	return (u64)(((unsigned __int128)delta_exec * (u32)fact) >> shift);
}

unsigned int sched_tunable_factor(unsigned int mode, unsigned int cpus)
{
	if (cpus > 8)
		cpus = 8;
	switch (mode) {
	case SCHED_TUNABLESCALING_NONE:
		return 1;
	case SCHED_TUNABLESCALING_LINEAR:
		return cpus;
	case SCHED_TUNABLESCALING_LOG:
	default:
		return cpus ? 1 + (unsigned int)(fls(cpus) - 1) : 0;
	}
}

void update_sysctl_for(unsigned int cpus)
{
	unsigned int factor = sched_tunable_factor(sysctl_sched_tunable_scaling, cpus);

	WRITE_ONCE(sysctl_sched_latency, factor * normalized_sysctl_sched_latency);
	WRITE_ONCE(sysctl_sched_min_granularity, factor * normalized_sysctl_sched_min_granularity);
	WRITE_ONCE(sysctl_sched_wakeup_granularity, factor * normalized_sysctl_sched_wakeup_granularity);
}

void sched_update_scaling_for(unsigned int cpus)
{
	unsigned int factor = sched_tunable_factor(sysctl_sched_tunable_scaling, cpus);

	nr_latency_tasks = (sysctl_sched_latency + sysctl_sched_min_granularity - 1) /
			   sysctl_sched_min_granularity;
	// A factor of 0 (no CPU counted yet) leaves the bases alone.
	if (!factor)
		return;
	normalized_sysctl_sched_latency = sysctl_sched_latency / factor;
	normalized_sysctl_sched_min_granularity = sysctl_sched_min_granularity / factor;
	normalized_sysctl_sched_wakeup_granularity = sysctl_sched_wakeup_granularity / factor;
}

u64 __sched_period(unsigned long nr_running)
{
	if (unlikely(nr_running > nr_latency_tasks))
		return nr_running * sysctl_sched_min_granularity;
	return sysctl_sched_latency;
}

} // namespace zorka
