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

// The balancer (fair_balance.cpp) and the load tracking it asks for.
int newidle_balance(rq *this_rq, rq_flags *rf);
void init_sched_fair_balance();
void update_blocked_averages(int cpu);

} // namespace zorka
