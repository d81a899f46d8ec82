// The fair class's arithmetic: weights, weighted time, tunables and the
// scheduling period. The class itself is in fair.cpp.
#pragma once

#include "pelt.h"
#include "sched.h"

namespace zorka {

constexpr u32 WMULT_CONST = ~0U;
constexpr unsigned int WMULT_SHIFT = 32;

// 2^32 - 1 divided by the unscaled weight, clamped at both ends.
inline u32 inverse_weight_of(unsigned long weight)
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
// Recomputes the effective tunables for the online CPUs.
void update_sysctl();
// Boot-time scaling of the tunables by the CPU count.
void sched_init_granularity();

// Entity-level operations of the class (fair.cpp), exposed for the host
// tests and the debug output.
u64 calc_delta_fair(u64 delta, sched_entity *se);
u64 sched_slice(cfs_rq *cfs_rq, sched_entity *se);
void place_entity(cfs_rq *cfs_rq, sched_entity *se, int initial);
void __enqueue_entity(cfs_rq *cfs_rq, sched_entity *se);
void __dequeue_entity(cfs_rq *cfs_rq, sched_entity *se);
sched_entity *__pick_first_entity(cfs_rq *cfs_rq);
sched_entity *__pick_last_entity(cfs_rq *cfs_rq);
sched_entity *pick_next_entity(cfs_rq *cfs_rq, sched_entity *curr);
int wakeup_preempt_entity(sched_entity *curr, sched_entity *se);
void clear_buddies(cfs_rq *cfs_rq, sched_entity *se);
void enqueue_entity(cfs_rq *cfs_rq, sched_entity *se, int flags);
void dequeue_entity(cfs_rq *cfs_rq, sched_entity *se, int flags);
void set_next_entity(cfs_rq *cfs_rq, sched_entity *se);
void put_prev_entity(cfs_rq *cfs_rq, sched_entity *prev);
void set_task_rq_fair(sched_entity *se, cfs_rq *prev, cfs_rq *next);

// Wake-up, fork and exec placement (fair_placement.cpp).

// Whether a wake-up by load favours the waker's CPU over the wakee's
// previous one: this CPU's load with the wakee (and, for a synchronous
// wake-up, without the waker) against prev's without it, each scaled by
// the other CPU's capacity, prev's biased by half the imbalance margin.
inline bool wake_affine_weight_favours_this(unsigned long this_load, unsigned long prev_load,
					    unsigned long task_load, unsigned long waker_load, bool sync,
					    unsigned long this_capacity, unsigned long prev_capacity,
					    unsigned int imbalance_pct, bool bias)
{
	if (sync) {
		if (waker_load > this_load)
			return true;
		this_load -= waker_load;
	}
	s64 this_eff = (s64)(this_load + task_load);
	if (bias)
		this_eff *= 100;
	this_eff *= (s64)prev_capacity;
	s64 prev_eff = (s64)prev_load - (s64)task_load;
	if (bias)
		prev_eff *= 100 + ((s64)imbalance_pct - 100) / 2;
	prev_eff *= (s64)this_capacity;
	if (sync)
		prev_eff += 1;
	return this_eff < prev_eff;
}

// A waker alternating among at least llc_size wakees, llc_size times as
// often as its wakee does: wake-affine would pile them up.
inline bool wake_wide_for(unsigned int waker_flips, unsigned int wakee_flips, unsigned int llc_size)
{
	unsigned int master = waker_flips > wakee_flips ? waker_flips : wakee_flips;
	unsigned int slave = waker_flips > wakee_flips ? wakee_flips : waker_flips;
	return slave >= llc_size && (u64)master >= (u64)slave * llc_size;
}

// CPUs the idle scan may look at: the domain's share of the recent idle
// time divided by the average cost of a scan, at least 4.
inline int sis_prop_budget(unsigned int span_weight, u64 wake_avg_idle, u64 avg_scan_cost)
{
	u64 span_avg = (u64)span_weight * wake_avg_idle;
	u64 avg_cost = avg_scan_cost + 1;
	if (span_avg <= 4 * avg_cost)
		return 4;
	u64 nr = span_avg / avg_cost;
	return nr > 2147483647 ? 2147483647 : (int)nr;
}

// Average scan cost after a scan of t ns: an eighth of the way to it,
// rounding towards zero.
inline u64 scan_cost_update(u64 avg, u64 t) { return avg + (u64)(((s64)t - (s64)avg) / 8); }

int select_task_rq_fair(task_struct *p, int prev_cpu, int wake_flags);
int find_energy_efficient_cpu(task_struct *p, int prev_cpu, bool sync);

// The balancer (fair_balance.cpp) and the load tracking it asks for.
int newidle_balance(rq *this_rq, rq_flags *rf);
void init_sched_fair_balance();
void update_blocked_averages(int cpu);

} // namespace zorka
