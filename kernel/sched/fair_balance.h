// Fair load balancing: the balancing environment, the group and domain
// statistics, and the pure decisions taken on them (group classification,
// busiest-group choice, imbalance). The passes themselves, which lock run
// queues and move tasks, are in fair_balance.cpp.
#pragma once

#include <zorka/list.h>

#include "pelt.h"
#include "sched.h"
#include "topology.h"

namespace zorka {

enum cpu_idle_type {
	CPU_IDLE = 0,
	CPU_NOT_IDLE = 1,
	CPU_NEWLY_IDLE = 2,
	CPU_MAX_IDLE_TYPES
};

enum fbq_type { regular = 0, remote = 1, all = 2 };

enum migration_type {
	migrate_load = 0,
	migrate_util = 1,
	migrate_task = 2,
	migrate_misfit = 3,
};

// In increasing order of imbalance.
enum group_type {
	group_has_spare = 0,
	group_fully_busy = 1,
	group_misfit_task = 2,
	group_asym_packing = 3,
	group_imbalanced = 4,
	group_overloaded = 5,
};

constexpr unsigned int BAL_ALL_PINNED = 0x01;
constexpr unsigned int BAL_NEED_BREAK = 0x02;
constexpr unsigned int BAL_DST_PINNED = 0x04;
constexpr unsigned int BAL_SOME_PINNED = 0x08;
constexpr unsigned int BAL_ACTIVE = 0x10;

// Kick bits of a run queue's nohz_flags.
constexpr unsigned int NOHZ_BALANCE_KICK = 0x1;
constexpr unsigned int NOHZ_STATS_KICK = 0x2;
constexpr unsigned int NOHZ_NEWILB_KICK = 0x4;
constexpr unsigned int NOHZ_KICK_MASK = NOHZ_BALANCE_KICK | NOHZ_STATS_KICK;

constexpr u64 sysctl_sched_migration_cost = 500000;
constexpr unsigned int sysctl_sched_nr_migrate = 32;
constexpr unsigned int sched_nr_migrate_break = 32;
constexpr unsigned int max_pinned_interval_ms = 512;
constexpr unsigned long balance_horizon_jiffies = 60 * 250;
constexpr unsigned long blocked_update_jiffies = 8;

struct lb_env {
	sched_domain *sd;
	rq *src_rq;
	int src_cpu;
	int dst_cpu;
	rq *dst_rq;
	cpumask *dst_grpmask;
	int new_dst_cpu;
	cpu_idle_type idle;
	long imbalance;
	cpumask *cpus;
	unsigned int flags;
	unsigned int loop;
	unsigned int loop_break;
	unsigned int loop_max;
	fbq_type fbq_type;
	migration_type migration_type;
	list_head tasks;
	rq_flags *src_rq_rf;
};

struct sg_lb_stats {
	unsigned long avg_load;
	unsigned long group_load;
	unsigned long group_capacity;
	unsigned long group_util;
	unsigned long group_runnable;
	unsigned int sum_nr_running;
	unsigned int sum_h_nr_running;
	unsigned int idle_cpus;
	unsigned int group_weight;
	group_type group_type;
	unsigned int group_asym_packing;
	unsigned long group_misfit_task_load;
};

struct sd_lb_stats {
	sched_group *busiest;
	sched_group *local;
	unsigned long total_load;
	unsigned long total_capacity;
	unsigned long avg_load;
	unsigned int prefer_sibling;
	sg_lb_stats busiest_stat;
	sg_lb_stats local_stat;
};

// c1 is greater than c2 by the ~5% margin.
constexpr bool capacity_greater(unsigned long c1, unsigned long c2)
{
	return c1 * 1024 > c2 * 1078;
}

// A capacity reduced below 100/imbalance_pct of the original by other
// classes and interrupts.
constexpr bool capacity_reduced(unsigned long capacity, unsigned long capacity_orig,
				unsigned int imbalance_pct)
{
	return capacity * imbalance_pct < capacity_orig * 100;
}

inline bool group_has_capacity(unsigned int imbalance_pct, const sg_lb_stats *sgs)
{
	if (sgs->sum_nr_running < sgs->group_weight)
		return true;
	if (sgs->group_capacity * imbalance_pct < sgs->group_runnable * 100)
		return false;
	return sgs->group_capacity * 100 > sgs->group_util * imbalance_pct;
}

inline bool group_is_overloaded(unsigned int imbalance_pct, const sg_lb_stats *sgs)
{
	if (sgs->sum_nr_running <= sgs->group_weight)
		return false;
	if (sgs->group_capacity * 100 < sgs->group_util * imbalance_pct)
		return true;
	return sgs->group_capacity * imbalance_pct < sgs->group_runnable * 100;
}

inline group_type group_classify(unsigned int imbalance_pct, bool sgc_imbalance,
				 const sg_lb_stats *sgs)
{
	if (group_is_overloaded(imbalance_pct, sgs))
		return group_overloaded;
	if (sgc_imbalance)
		return group_imbalanced;
	if (sgs->group_asym_packing)
		return group_asym_packing;
	if (sgs->group_misfit_task_load)
		return group_misfit_task;
	if (!group_has_capacity(imbalance_pct, sgs))
		return group_fully_busy;
	return group_has_spare;
}

// Whether a candidate group (sg, sgs) beats the current busiest. The
// caller has filtered groups without fair tasks. Lower CPU numbers are
// preferred for packing.
inline bool update_sd_pick_busiest(const lb_env *env, const sd_lb_stats *sds,
				   const sched_group *sg, const sg_lb_stats *sgs,
				   const sched_group *busiest_sg, unsigned long dst_capacity,
				   bool local_has_spare)
{
	const sg_lb_stats *busiest = &sds->busiest_stat;

	if (!sgs->sum_h_nr_running)
		return false;
	if (sgs->group_type == group_misfit_task &&
	    (!capacity_greater(dst_capacity, sg->sgc->max_capacity) || !local_has_spare))
		return false;
	if (sgs->group_type < busiest->group_type)
		return false;
	if (sgs->group_type == busiest->group_type) {
		switch (sgs->group_type) {
		case group_overloaded:
			if (sgs->avg_load <= busiest->avg_load)
				return false;
			break;
		case group_imbalanced:
			return false;
		case group_asym_packing:
			// The group whose preferred CPU is the least preferred.
			if (busiest_sg && sg->asym_prefer_cpu < busiest_sg->asym_prefer_cpu)
				return false;
			break;
		case group_misfit_task:
			if (sgs->group_misfit_task_load < busiest->group_misfit_task_load)
				return false;
			break;
		case group_fully_busy:
			if (sgs->avg_load <= busiest->avg_load)
				return false;
			break;
		case group_has_spare:
			if (sgs->idle_cpus > busiest->idle_cpus)
				return false;
			if (sgs->idle_cpus == busiest->idle_cpus &&
			    sgs->sum_nr_running <= busiest->sum_nr_running)
				return false;
			break;
		}
	}

	// Whatever beat the current busiest, a group of bigger CPUs that
	// is not overloaded keeps its work.
	if ((env->sd->flags & SD_ASYM_CPUCAPACITY) && sgs->group_type <= group_fully_busy &&
	    capacity_greater(sg->sgc->min_capacity, dst_capacity))
		return false;
	return true;
}

// Sets env's migration type and imbalance from the domain statistics.
inline void calculate_imbalance(lb_env *env, sd_lb_stats *sds)
{
	sg_lb_stats *local = &sds->local_stat;
	sg_lb_stats *busiest = &sds->busiest_stat;

	if (busiest->group_type == group_misfit_task) {
		env->migration_type = migrate_misfit;
		env->imbalance = 1;
		return;
	}
	if (busiest->group_type == group_asym_packing) {
		env->migration_type = migrate_task;
		env->imbalance = busiest->sum_h_nr_running;
		return;
	}
	if (busiest->group_type == group_imbalanced) {
		env->migration_type = migrate_task;
		env->imbalance = 1;
		return;
	}

	if (local->group_type == group_has_spare) {
		if (busiest->group_type > group_fully_busy &&
		    !(env->sd->flags & SD_SHARE_PKG_RESOURCES)) {
			env->migration_type = migrate_util;
			unsigned long cap = local->group_capacity > local->group_util ?
						    local->group_capacity : local->group_util;
			env->imbalance = (long)(cap - local->group_util);
			if (env->idle != CPU_NOT_IDLE && env->imbalance == 0) {
				env->migration_type = migrate_task;
				env->imbalance = 1;
			}
			return;
		}
		env->migration_type = migrate_task;
		if (busiest->group_weight == 1 || sds->prefer_sibling) {
			long diff = (long)busiest->sum_nr_running - (long)local->sum_nr_running;
			env->imbalance = diff > 0 ? diff / 2 : 0;
		} else {
			long diff = (long)local->idle_cpus - (long)busiest->idle_cpus;
			env->imbalance = diff > 0 ? diff / 2 : 0;
		}
		return;
	}

	if (local->group_type < group_overloaded) {
		local->avg_load = local->group_load * SCHED_CAPACITY_SCALE / local->group_capacity;
		sds->avg_load = sds->total_load * SCHED_CAPACITY_SCALE / sds->total_capacity;
		if (local->avg_load >= busiest->avg_load) {
			env->imbalance = 0;
			return;
		}
	}

	// A local group above the domain average would make the second
	// difference wrap; it can give nothing to the others, so the pull is
	// bounded by what the busiest has above the average alone.
	env->migration_type = migrate_load;
	unsigned long over = (busiest->avg_load - sds->avg_load) * busiest->group_capacity;
	if (local->avg_load < sds->avg_load) {
		unsigned long under = (sds->avg_load - local->avg_load) * local->group_capacity;
		if (under < over)
			over = under;
	}
	env->imbalance = (long)(over / SCHED_CAPACITY_SCALE);
}

// The decision of find_busiest_group once the statistics are known
// (steps 3 to 8): true with env's imbalance set when the busiest group is
// to be pulled from; false (imbalance 0) when the domain is balanced.
inline bool find_busiest_group_decide(lb_env *env, sd_lb_stats *sds)
{
	sg_lb_stats *local = &sds->local_stat;
	sg_lb_stats *busiest = &sds->busiest_stat;

	if (!sds->busiest)
		goto balanced;
	if (busiest->group_type == group_misfit_task || busiest->group_type == group_asym_packing ||
	    busiest->group_type == group_imbalanced)
		goto force_balance;
	if (local->group_type > busiest->group_type)
		goto balanced;
	if (local->group_type == group_overloaded) {
		if (local->avg_load >= busiest->avg_load)
			goto balanced;
		sds->avg_load = sds->total_load * SCHED_CAPACITY_SCALE / sds->total_capacity;
		if (local->avg_load >= sds->avg_load)
			goto balanced;
		if (100 * busiest->avg_load <= env->sd->imbalance_pct * local->avg_load)
			goto balanced;
	}
	if (sds->prefer_sibling && local->group_type == group_has_spare &&
	    busiest->sum_nr_running > local->sum_nr_running + 1)
		goto force_balance;
	if (busiest->group_type != group_overloaded) {
		if (env->idle == CPU_NOT_IDLE)
			goto balanced;
		if (busiest->group_weight > 1 && local->idle_cpus <= busiest->idle_cpus + 1)
			goto balanced;
		if (busiest->sum_h_nr_running == 1)
			goto balanced;
	}
force_balance:
	calculate_imbalance(env, sds);
	return env->imbalance != 0;
balanced:
	env->imbalance = 0;
	return false;
}

// The balance interval of a domain in jiffies: busy CPUs stretch it by
// busy_factor and lose one jiffy so that the levels do not fire together.
inline unsigned long get_sd_balance_interval(const sched_domain *sd, bool cpu_busy,
					     unsigned long max_interval)
{
	unsigned long interval = sd->balance_interval;
	if (cpu_busy)
		interval *= sd->busy_factor;
	interval = (interval + 3) / 4; // ms to jiffies at 250 Hz
	if (cpu_busy && interval > 1)
		interval -= 1;
	if (interval < 1)
		interval = 1;
	if (interval > max_interval)
		interval = max_interval;
	return interval;
}

// After a balanced pass: the interval doubles up to max_interval, or up
// to 512 ms while every task was pinned.
inline void balance_interval_backoff(sched_domain *sd, unsigned int env_flags)
{
	if ((env_flags & BAL_ALL_PINNED && sd->balance_interval < max_pinned_interval_ms) ||
	    sd->balance_interval < sd->max_interval)
		sd->balance_interval *= 2;
}

// The balancer's entry points for the domain builder and the rest of the
// scheduler.
extern unsigned long max_load_balance_interval;
void update_group_capacity(sched_domain *sd, int cpu);
void update_max_interval();
void trigger_load_balance(rq *rq);
int load_balance(int this_cpu, rq *this_rq, sched_domain *sd, cpu_idle_type idle,
		 int *continue_balancing);
void rebalance_domains(rq *rq, cpu_idle_type idle);
int newidle_balance(rq *this_rq, rq_flags *rf);
void nohz_balance_enter_idle(int cpu);
void nohz_balance_exit_idle(rq *rq);
void nohz_run_idle_balance(int cpu);
void init_sched_fair_balance();

} // namespace zorka
