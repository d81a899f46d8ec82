// The fair class's arithmetic: weights, weighted time, tunables and the
// scheduling period. The class itself is in fair.cpp.
#pragma once

#include <zorka/types.h>

namespace zorka {

// Weights carry 10 extra fraction bits: nice 0 weighs 1024 << 10.
constexpr unsigned int SCHED_FIXEDPOINT_SHIFT = 10;
constexpr unsigned long NICE_0_LOAD_SHIFT = 2 * SCHED_FIXEDPOINT_SHIFT;
constexpr unsigned long NICE_0_LOAD = 1UL << NICE_0_LOAD_SHIFT;
constexpr u32 WMULT_CONST = ~0U;
constexpr unsigned int WMULT_SHIFT = 32;
constexpr int NICE_WIDTH = 40;

constexpr unsigned long scale_load(unsigned long w) { return w << SCHED_FIXEDPOINT_SHIFT; }

// The unscaled weight: never 1 or 0 for a non-zero weight, so that a
// tiny group weight still divides sensibly.
constexpr unsigned long scale_load_down(unsigned long w)
{
	unsigned long d = w >> SCHED_FIXEDPOINT_SHIFT;
	if (d)
		return d < 2 ? 2 : d;
	return w ? 2 : 0;
}

// Nice -20 first; the inverse table is 2^32 / weight.
extern const u32 prio_weight_table[NICE_WIDTH];
extern const u32 prio_inverse_weight_table[NICE_WIDTH];

// 2^32 - 1 divided by the unscaled weight, clamped at both ends.
constexpr u32 inverse_weight_of(unsigned long weight)
{
	unsigned long w = scale_load_down(weight);
	if (w >= WMULT_CONST)
		return 1;
	if (!w)
		return WMULT_CONST;
	return (u32)(WMULT_CONST / w);
}

// delta * weight / lw_weight with the cached inverse of lw_weight
// (computed into *inv when 0): one multiply and shift, no division.
u64 __calc_delta(u64 delta_exec, unsigned long weight, unsigned long lw_weight, u32 *inv);

// Tunables (ns). Effective values are the normalized bases times the CPU
// factor.
enum sched_tunable_scaling {
	SCHED_TUNABLESCALING_NONE = 0,
	SCHED_TUNABLESCALING_LOG = 1,
	SCHED_TUNABLESCALING_LINEAR = 2,
	SCHED_TUNABLESCALING_END,
};

extern u32 sysctl_sched_latency;
extern u32 sysctl_sched_min_granularity;
extern u32 sysctl_sched_wakeup_granularity;
extern u32 sysctl_sched_child_runs_first;
extern u32 sysctl_sched_tunable_scaling;
extern u32 normalized_sysctl_sched_latency;
extern u32 normalized_sysctl_sched_min_granularity;
extern u32 normalized_sysctl_sched_wakeup_granularity;
extern u32 nr_latency_tasks;

// The tunables' factor for `cpus` online CPUs (capped at 8) in `mode`.
unsigned int sched_tunable_factor(unsigned int mode, unsigned int cpus);
// Recomputes the effective tunables for `cpus` online CPUs.
void update_sysctl_for(unsigned int cpus);
// After an administrator wrote an effective value: the bases follow it.
void sched_update_scaling_for(unsigned int cpus);

// The period over which every one of nr runnable tasks runs once.
u64 __sched_period(unsigned long nr_running);

} // namespace zorka
