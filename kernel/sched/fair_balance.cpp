// Fair load balancing. The destination CPU always pulls: it finds the
// busiest group of a domain, the busiest run queue in it, and detaches
// tasks from that queue under its lock. Passes run periodically from the
// scheduler soft interrupt, when a CPU is about to idle, on behalf of idle
// CPUs whose tick is stopped, and, for a running task nothing else can
// move, through the stopper of its CPU.
#include <zorka/bug.h>
#include <zorka/interrupt.h>
#include <zorka/jiffies.h>
#include <zorka/printk.h>
#include <zorka/sched/clock.h>
#include <zorka/sched/cputime.h>
#include <zorka/sched/isolation.h>
#include <zorka/smp.h>
#include <zorka/spinlock.h>
#include <zorka/stop_machine.h>
#include <zorka/topology.h>

#include "fair.h"
#include "fair_balance.h"
#include "sched.h"
#include "topology.h"

namespace zorka {

// HZ x online CPUs / 10, recomputed on hotplug.
constinit unsigned long max_load_balance_interval = HZ / 10;

void update_max_interval()
{
	max_load_balance_interval = HZ * num_online_cpus() / 10;
}

// Handler-less hooks: the default paths run.
void velmora_rvh_sched_rebalance_domains(rq *, int *) {}
void velmora_rvh_sched_newidle_balance(rq *, rq_flags *, int *, int *) {}
void velmora_rvh_sched_nohz_balancer_kick(rq *, unsigned int *, int *) {}
void velmora_rvh_find_new_ilb(const cpumask *, int *) {}
void velmora_rvh_find_busiest_group(sched_group *, rq *, int *) {}
void velmora_rvh_find_busiest_queue(int, sched_group *, cpumask *, rq **, int *) {}
void velmora_rvh_can_migrate_task(task_struct *, int, int *) {}
void velmora_rvh_migrate_queued_task(rq *, rq_flags *, task_struct *, int, int *) {}
void velmora_rvh_update_cpu_capacity(int, unsigned long *) {}

namespace {

// The candidate CPUs of a pass, one mask per balancing CPU.
constinit cpumask load_balance_mask[NR_CPUS] = {};
constinit cpumask should_we_balance_tmpmask[NR_CPUS] = {};

// Only one CPU at a time balances the domains that span everything.
constinit raw_spinlock_t balancing = __RAW_SPIN_LOCK_UNLOCKED(balancing);

// Idle CPUs with a stopped tick, balanced for by a kicked idle CPU.
struct alignas(64) nohz_state {
	cpumask idle_cpus_mask;
	atomic_t nr_cpus;
	int has_blocked;
	unsigned long next_balance;
	unsigned long next_blocked;
};
constinit nohz_state nohz = {};

// ---- per-CPU quantities ----

inline unsigned long capacity_of(int cpu) { return cpu_rq(cpu)->cpu_capacity; }
inline unsigned long capacity_orig_of(int cpu) { return cpu_rq(cpu)->cpu_capacity_orig; }
inline unsigned long cpu_load(rq *rq) { return rq->cfs.avg.load_avg; }
inline unsigned long cpu_runnable(rq *rq) { return rq->cfs.avg.runnable_avg; }

unsigned long cpu_util_cfs(int cpu)
{
	cfs_rq *cfs_rq = &cpu_rq(cpu)->cfs;
	unsigned long util = READ_ONCE(cfs_rq->avg.util_avg);
	unsigned long est = READ_ONCE(cfs_rq->avg.util_est.enqueued);
	if (est > util)
		util = est;
	unsigned long orig = capacity_orig_of(cpu);
	return util < orig ? util : orig;
}

inline unsigned long task_util_est(task_struct *p)
{
	unsigned long util = READ_ONCE(p->se.avg.util_avg);
	util_est ue = p->se.avg.util_est;
	unsigned long est = ue.ewma > ue.enqueued ? ue.ewma : ue.enqueued;
	return util > est ? util : est;
}

// Tasks only ever hang off the root fair queue here: their hierarchical
// load is their own.
inline unsigned long task_h_load(task_struct *p) { return p->se.avg.load_avg; }

// The 1280/1024 margin of "a task fits a CPU".
inline bool fits_capacity(unsigned long util, unsigned long cap) { return util * 1280 < cap * 1024; }

inline bool cpu_overutilized(int cpu) { return !fits_capacity(cpu_util_cfs(cpu), capacity_of(cpu)); }

inline bool check_cpu_capacity(rq *rq, sched_domain *sd)
{
	return capacity_reduced(rq->cpu_capacity, rq->cpu_capacity_orig, sd->imbalance_pct);
}

inline bool sched_idle_cpu(int cpu)
{
	rq *rq = cpu_rq(cpu);
	return rq->nr_running && rq->nr_running == rq->cfs.idle_h_nr_running;
}

inline bool is_per_cpu_kthread(task_struct *p)
{
	return (p->flags & TF_KTHREAD) && p->nr_cpus_allowed == 1;
}

inline unsigned long clamp_interval(unsigned long interval)
{
	if (interval < 1)
		return 1;
	return interval > max_load_balance_interval ? max_load_balance_interval : interval;
}

} // namespace

// ---- capacities ----

namespace {

unsigned long scale_rt_capacity(int cpu)
{
	rq *rq = cpu_rq(cpu);
	unsigned long max = capacity_orig_of(cpu);
	unsigned long irq = READ_ONCE(rq->avg_irq.util_avg);
	if (irq >= max)
		return 1;
	unsigned long used = READ_ONCE(rq->avg_rt.util_avg) + READ_ONCE(rq->avg_dl.util_avg) +
			     READ_ONCE(rq->avg_thermal.load_avg);
	if (used >= max)
		return 1;
	unsigned long free = (max - used) * (max - irq) / max;
	return free ? free : 1;
}

void update_cpu_capacity(sched_domain *sd, int cpu)
{
	rq *rq = cpu_rq(cpu);
	rq->cpu_capacity_orig = arch_scale_cpu_capacity(cpu);
	unsigned long capacity = scale_rt_capacity(cpu);
	velmora_rvh_update_cpu_capacity(cpu, &capacity);
	rq->cpu_capacity = capacity;
	sched_group *sdg = sd->groups;
	sdg->sgc->capacity = capacity;
	sdg->sgc->min_capacity = capacity;
	sdg->sgc->max_capacity = capacity;
}

} // namespace

void update_group_capacity(sched_domain *sd, int cpu)
{
	sched_domain *child = sd->child;
	sched_group *group, *sdg = sd->groups;

	sdg->sgc->next_update =
		get_jiffies() + clamp_interval((sd->balance_interval + 3) / 4);
	if (!child) {
		update_cpu_capacity(sd, cpu);
		return;
	}

	unsigned long capacity = 0, min_capacity = ~0UL, max_capacity = 0;
	if (child->flags & SD_OVERLAP) {
		int i;
		for_each_cpu(i, sched_group_span(sdg)) {
			unsigned long c = capacity_of(i);
			capacity += c;
			min_capacity = c < min_capacity ? c : min_capacity;
			max_capacity = c > max_capacity ? c : max_capacity;
		}
	} else {
		group = child->groups;
		do {
			sched_group_capacity *sgc = group->sgc;
			capacity += sgc->capacity;
			min_capacity = sgc->min_capacity < min_capacity ? sgc->min_capacity : min_capacity;
			max_capacity = sgc->max_capacity > max_capacity ? sgc->max_capacity : max_capacity;
			group = group->next;
		} while (group != child->groups);
	}
	sdg->sgc->capacity = capacity;
	sdg->sgc->min_capacity = min_capacity;
	sdg->sgc->max_capacity = max_capacity;
}

// ---- moving tasks ----

namespace {

int task_hot(task_struct *p, lb_env *env)
{
	if (p->sched_class != &fair_sched_class)
		return 0;
	if (p->policy == SCHED_IDLE)
		return 0;
	if (env->sd->flags & SD_SHARE_CPUCAPACITY)
		return 0;
	// A buddy is about to run where it is.
	if (env->dst_rq->nr_running &&
	    (&p->se == p->se.cfs_rq->next || &p->se == p->se.cfs_rq->last))
		return 1;
	s64 delta = (s64)(rq_clock_task(env->src_rq) - p->se.exec_start);
	return delta < (s64)sysctl_sched_migration_cost;
}

int can_migrate_task(task_struct *p, lb_env *env)
{
	int ok = 1;
	velmora_rvh_can_migrate_task(p, env->dst_cpu, &ok);
	if (!ok)
		return 0;
	if (is_per_cpu_kthread(p))
		return 0;

	if (!cpumask_test_cpu((unsigned int)env->dst_cpu, p->cpus_ptr)) {
		p->se.statistics.nr_failed_migrations_affine++;
		env->flags |= BAL_SOME_PINNED;
		// Another CPU of the local group may take it instead.
		if (env->idle == CPU_NEWLY_IDLE || (env->flags & (BAL_DST_PINNED | BAL_ACTIVE)))
			return 0;
		int cpu;
		for_each_cpu_and(cpu, env->dst_grpmask, env->cpus) {
			if (cpumask_test_cpu((unsigned int)cpu, p->cpus_ptr)) {
				env->flags |= BAL_DST_PINNED;
				env->new_dst_cpu = cpu;
				break;
			}
		}
		return 0;
	}

	env->flags &= ~BAL_ALL_PINNED;
	if (task_running(env->src_rq, p)) {
		p->se.statistics.nr_failed_migrations_running++;
		return 0;
	}
	if (env->flags & BAL_ACTIVE)
		return 1;

	int hot = task_hot(p, env);
	if (!hot || env->sd->nr_balance_failed > env->sd->cache_nice_tries) {
		if (hot) {
			env->sd->lb_hot_gained[env->idle]++;
			p->se.statistics.nr_forced_migrations++;
		}
		return 1;
	}
	p->se.statistics.nr_failed_migrations_hot++;
	return 0;
}

void detach_task(task_struct *p, lb_env *env)
{
	int detached = 0;
	velmora_rvh_migrate_queued_task(env->src_rq, env->src_rq_rf, p, env->dst_cpu, &detached);
	if (detached)
		return;
	deactivate_task(env->src_rq, p, DEQ_NOCLOCK);
	set_task_cpu(p, (unsigned int)env->dst_cpu);
}

task_struct *detach_one_task(lb_env *env)
{
	task_struct *p;
	list_for_each_entry_reverse(p, &env->src_rq->cfs_tasks, se.group_node) {
		if (!can_migrate_task(p, env))
			continue;
		detach_task(p, env);
		env->sd->lb_gained[env->idle]++;
		return p;
	}
	return nullptr;
}

int detach_tasks(lb_env *env)
{
	list_head *tasks = &env->src_rq->cfs_tasks;
	int detached = 0;

	// Emptied meanwhile: nothing here was pinned.
	if (env->src_rq->nr_running <= 1) {
		env->flags &= ~BAL_ALL_PINNED;
		return 0;
	}
	if (env->imbalance <= 0)
		return 0;

	while (!list_empty(tasks)) {
		if (env->idle != CPU_NOT_IDLE && env->src_rq->nr_running <= 1)
			break;
		env->loop++;
		if (env->loop > env->loop_max)
			break;
		if (env->loop > env->loop_break) {
			env->loop_break += sched_nr_migrate_break;
			env->flags |= BAL_NEED_BREAK;
			break;
		}

		// Least recently run first.
		task_struct *p = list_last_entry(tasks, task_struct, se.group_node);
		if (!can_migrate_task(p, env))
			goto next;

		switch (env->migration_type) {
		case migrate_load: {
			unsigned long load = task_h_load(p);
			if (!load)
				load = 1;
			unsigned int shift = env->sd->nr_balance_failed < 63 ? env->sd->nr_balance_failed : 63;
			if ((load >> shift) > (unsigned long)env->imbalance)
				goto next;
			env->imbalance -= (long)load;
			break;
		}
		case migrate_util: {
			unsigned long util = task_util_est(p);
			if (util > (unsigned long)env->imbalance)
				goto next;
			env->imbalance -= (long)util;
			break;
		}
		case migrate_task:
			env->imbalance--;
			break;
		case migrate_misfit:
			if (fits_capacity(task_util_est(p), capacity_of(env->src_cpu)))
				goto next;
			env->imbalance = 0;
			break;
		}

		detach_task(p, env);
		list_add(&p->se.group_node, &env->tasks);
		detached++;

		// A newly idle CPU takes one task: it is about to run it.
		if (env->idle == CPU_NEWLY_IDLE)
			break;
		if (env->imbalance <= 0)
			break;
		continue;
	next:
		list_move(&p->se.group_node, tasks);
	}

	env->sd->lb_gained[env->idle] += (unsigned int)detached;
	return detached;
}

void attach_task(rq *rq, task_struct *p)
{
	activate_task(rq, p, ENQ_NOCLOCK);
	check_preempt_curr(rq, p, 0);
}

void attach_one_task(rq *rq, task_struct *p)
{
	rq_flags rf;
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	attach_task(rq, p);
	rq_unlock(rq, &rf);
}

void attach_tasks(lb_env *env)
{
	list_head *tasks = &env->tasks;
	rq_flags rf;
	rq_lock(env->dst_rq, &rf);
	update_rq_clock(env->dst_rq);
	while (!list_empty(tasks)) {
		task_struct *p = list_first_entry(tasks, task_struct, se.group_node);
		list_del_init(&p->se.group_node);
		attach_task(env->dst_rq, p);
	}
	rq_unlock(env->dst_rq, &rf);
}

// ---- statistics ----

void update_sg_lb_stats(lb_env *env, sd_lb_stats *sds, sched_group *group, sg_lb_stats *sgs,
			int *sg_status)
{
	bool local_group = group == sds->local;
	*sgs = sg_lb_stats{};

	int i;
	for_each_cpu_and(i, sched_group_span(group), env->cpus) {
		rq *rq = cpu_rq(i);
		sgs->group_load += cpu_load(rq);
		sgs->group_util += cpu_util_cfs(i);
		sgs->group_runnable += cpu_runnable(rq);
		sgs->sum_h_nr_running += rq->cfs.h_nr_running;
		unsigned int nr_running = READ_ONCE(rq->nr_running);
		sgs->sum_nr_running += nr_running;
		if (nr_running > 1)
			*sg_status |= 0x1;
		if (cpu_overutilized(i))
			*sg_status |= 0x2;
		if (!nr_running && idle_cpu(i)) {
			sgs->idle_cpus++;
			continue;
		}
		if (local_group)
			continue;
		if ((env->sd->flags & SD_ASYM_CPUCAPACITY) &&
		    sgs->group_misfit_task_load < rq->misfit_task_load) {
			sgs->group_misfit_task_load = rq->misfit_task_load;
			*sg_status |= 0x1;
		}
	}

	if ((env->sd->flags & SD_ASYM_PACKING) && env->idle != CPU_NOT_IDLE &&
	    sgs->sum_h_nr_running && env->dst_cpu < group->asym_prefer_cpu)
		sgs->group_asym_packing = 1;

	sgs->group_capacity = group->sgc->capacity;
	sgs->group_weight = group->group_weight;
	sgs->group_type = group_classify(env->sd->imbalance_pct, group->sgc->imbalance, sgs);
	if (sgs->group_type == group_overloaded)
		sgs->avg_load = sgs->group_load * SCHED_CAPACITY_SCALE / sgs->group_capacity;
}

void update_sd_lb_stats(lb_env *env, sd_lb_stats *sds)
{
	sched_domain *child = env->sd->child;
	sched_group *sg = env->sd->groups;
	sg_lb_stats tmp_sgs;
	int sg_status = 0;

	do {
		sg_lb_stats *sgs = &tmp_sgs;
		bool local_group = cpumask_test_cpu((unsigned int)env->dst_cpu, sched_group_span(sg));
		if (local_group) {
			sds->local = sg;
			sgs = &sds->local_stat;
			if (env->idle != CPU_NEWLY_IDLE || time_after_eq(get_jiffies(), sg->sgc->next_update))
				update_group_capacity(env->sd, env->dst_cpu);
		}

		update_sg_lb_stats(env, sds, sg, sgs, &sg_status);

		if (!local_group &&
		    update_sd_pick_busiest(env, sds, sg, sgs, sds->busiest, capacity_of(env->dst_cpu),
					   sds->local && sds->local_stat.group_type == group_has_spare)) {
			sds->busiest = sg;
			sds->busiest_stat = *sgs;
		}
		sds->total_load += sgs->group_load;
		sds->total_capacity += sgs->group_capacity;
		sg = sg->next;
	} while (sg != env->sd->groups);

	sds->prefer_sibling = child && (child->flags & SD_PREFER_SIBLING);

	root_domain *rd = env->dst_rq->rd;
	if (!env->sd->parent) {
		WRITE_ONCE(rd->overload, sg_status & 0x1);
		WRITE_ONCE(rd->overutilized, sg_status & 0x2);
	} else if (sg_status & 0x2) {
		WRITE_ONCE(rd->overutilized, 0x2);
	}
}

sched_group *find_busiest_group(lb_env *env)
{
	sd_lb_stats sds = {};
	sds.busiest_stat.group_type = group_has_spare;
	sds.busiest_stat.idle_cpus = 0xFFFFFFFFu;

	update_sd_lb_stats(env, &sds);

	root_domain *rd = env->dst_rq->rd;
	if (rd->pd) {
		int out_balance = 1;
		velmora_rvh_find_busiest_group(sds.busiest, env->dst_rq, &out_balance);
		// Energy-aware placement is in charge until some CPU is
		// over-utilized.
		if (!READ_ONCE(rd->overutilized) && out_balance) {
			env->imbalance = 0;
			return nullptr;
		}
	}
	if (!find_busiest_group_decide(env, &sds))
		return nullptr;
	return sds.busiest;
}

rq *find_busiest_queue(lb_env *env, sched_group *group)
{
	rq *busiest = nullptr;
	int done = 0;
	velmora_rvh_find_busiest_queue(env->dst_cpu, group, env->cpus, &busiest, &done);
	if (done)
		return busiest;

	unsigned long busiest_load = 0, busiest_capacity = 1, busiest_util = 0, busiest_misfit = 0;
	unsigned int busiest_nr = 0;
	int i;
	for_each_cpu_and(i, sched_group_span(group), env->cpus) {
		rq *rq = cpu_rq(i);
		unsigned int nr_running = rq->cfs.h_nr_running;
		if (!nr_running)
			continue;
		unsigned long capacity = capacity_of(i);
		// One task on a big CPU is better left there.
		if ((env->sd->flags & SD_ASYM_CPUCAPACITY) &&
		    !capacity_greater(capacity_of(env->dst_cpu), capacity) && nr_running == 1)
			continue;

		switch (env->migration_type) {
		case migrate_load: {
			unsigned long load = cpu_load(rq);
			if (nr_running == 1 && load > (unsigned long)env->imbalance &&
			    !check_cpu_capacity(rq, env->sd))
				break;
			if (load * busiest_capacity > busiest_load * capacity) {
				busiest_load = load;
				busiest_capacity = capacity;
				busiest = rq;
			}
			break;
		}
		case migrate_util: {
			unsigned long util = cpu_util_cfs(i);
			if (nr_running <= 1)
				break;
			if (busiest_util < util) {
				busiest_util = util;
				busiest = rq;
			}
			break;
		}
		case migrate_task:
			if (busiest_nr < nr_running) {
				busiest_nr = nr_running;
				busiest = rq;
			}
			break;
		case migrate_misfit:
			if (rq->misfit_task_load > busiest_misfit) {
				busiest_misfit = rq->misfit_task_load;
				busiest = rq;
			}
			break;
		}
	}
	return busiest;
}

bool need_active_balance(lb_env *env)
{
	sched_domain *sd = env->sd;
	if ((sd->flags & SD_ASYM_PACKING) && env->idle != CPU_NOT_IDLE && env->dst_cpu < env->src_cpu)
		return true;
	if (env->migration_type == migrate_task && sd->nr_balance_failed > sd->cache_nice_tries + 2)
		return true;
	if (env->idle != CPU_NOT_IDLE && env->src_rq->cfs.h_nr_running == 1 &&
	    check_cpu_capacity(env->src_rq, sd) &&
	    capacity_of(env->src_cpu) * sd->imbalance_pct < capacity_of(env->dst_cpu) * 100)
		return true;
	return env->migration_type == migrate_misfit;
}

// Only one CPU of the local group balances a domain periodically: the
// first idle one, or the group's balance CPU when none idles.
bool should_we_balance(lb_env *env)
{
	sched_group *sg = env->sd->groups;
	if (!cpumask_test_cpu((unsigned int)env->dst_cpu, env->cpus))
		return false;
	if (env->idle == CPU_NEWLY_IDLE)
		return true;

	cpumask *swb_cpus = &should_we_balance_tmpmask[smp_processor_id()];
	cpumask_and(swb_cpus, group_balance_mask(sg), env->cpus);
	int cpu;
	for_each_cpu(cpu, swb_cpus) {
		if (!idle_cpu(cpu))
			continue;
		return cpu == env->dst_cpu;
	}
	return (int)group_balance_cpu(sg) == env->dst_cpu;
}

int active_load_balance_cpu_stop(void *data);

} // namespace

int load_balance(int this_cpu, rq *this_rq, sched_domain *sd, cpu_idle_type idle,
		 int *continue_balancing)
{
	int ld_moved = 0, cur_ld_moved, active_balance = 0;
	sched_domain *sd_parent = sd->parent;
	sched_group *group;
	rq *busiest;
	rq_flags rf;
	// The executing CPU's mask: an idle balancer works for other CPUs.
	cpumask *cpus = &load_balance_mask[smp_processor_id()];

	lb_env env = {};
	env.sd = sd;
	env.dst_cpu = this_cpu;
	env.dst_rq = this_rq;
	env.dst_grpmask = sched_group_span(sd->groups);
	env.idle = idle;
	env.loop_break = sched_nr_migrate_break;
	env.cpus = cpus;
	env.fbq_type = all;
	INIT_LIST_HEAD(&env.tasks);

	cpumask_and(cpus, sched_domain_span(sd), cpu_active_mask);
	sd->lb_count[idle]++;

redo:
	if (!should_we_balance(&env)) {
		*continue_balancing = 0;
		goto out_balanced;
	}
	group = find_busiest_group(&env);
	if (!group) {
		sd->lb_nobusyg[idle]++;
		goto out_balanced;
	}
	busiest = find_busiest_queue(&env, group);
	if (!busiest) {
		sd->lb_nobusyq[idle]++;
		goto out_balanced;
	}
	BUG_ON(busiest == env.dst_rq);
	sd->lb_imbalance[idle] += (unsigned int)env.imbalance;

	env.src_cpu = busiest->cpu;
	env.src_rq = busiest;

	ld_moved = 0;
	env.flags |= BAL_ALL_PINNED;
	if (busiest->nr_running > 1) {
		env.loop_max = busiest->nr_running < sysctl_sched_nr_migrate ? busiest->nr_running
									       : sysctl_sched_nr_migrate;
more_balance:
		unsigned long flags = _raw_spin_rq_lock_irqsave(busiest);
		rq_pin_lock(busiest, &rf);
		rf.flags = flags;
		env.src_rq_rf = &rf;
		update_rq_clock(busiest);
		cur_ld_moved = detach_tasks(&env);
		rq_unpin_lock(busiest, &rf);
		raw_spin_rq_unlock(busiest);

		if (cur_ld_moved) {
			attach_tasks(&env);
			ld_moved += cur_ld_moved;
		}
		local_irq_restore(flags);

		if (env.flags & BAL_NEED_BREAK) {
			env.flags &= ~BAL_NEED_BREAK;
			goto more_balance;
		}

		// Some tasks may go to another CPU of the local group.
		if ((env.flags & BAL_DST_PINNED) && env.imbalance > 0) {
			cpumask_clear_cpu((unsigned int)env.dst_cpu, env.cpus);
			env.dst_rq = cpu_rq(env.new_dst_cpu);
			env.dst_cpu = env.new_dst_cpu;
			env.flags &= ~BAL_DST_PINNED;
			env.loop = 0;
			env.loop_break = sched_nr_migrate_break;
			goto more_balance;
		}

		if (sd_parent) {
			int *group_imbalance = &sd_parent->groups->sgc->imbalance;
			if ((env.flags & BAL_SOME_PINNED) && env.imbalance > 0)
				*group_imbalance = 1;
		}

		if (unlikely(env.flags & BAL_ALL_PINNED)) {
			cpumask_clear_cpu((unsigned int)cpu_of(busiest), cpus);
			// Retry with the rest, as long as some CPU outside the
			// local group is left.
			if (!cpumask_subset(cpus, env.dst_grpmask)) {
				env.loop = 0;
				env.loop_break = sched_nr_migrate_break;
				goto redo;
			}
			goto out_all_pinned;
		}
	}

	if (!ld_moved) {
		sd->lb_failed[idle]++;
		if (idle != CPU_NEWLY_IDLE)
			sd->nr_balance_failed++;

		if (need_active_balance(&env)) {
			unsigned long flags = _raw_spin_rq_lock_irqsave(busiest);
			if (!cpumask_test_cpu((unsigned int)this_cpu, busiest->curr->cpus_ptr)) {
				raw_spin_rq_unlock_irqrestore(busiest, flags);
				goto out_one_pinned;
			}
			env.flags &= ~BAL_ALL_PINNED;
			if (!busiest->active_balance) {
				busiest->active_balance = 1;
				busiest->push_cpu = this_cpu;
				active_balance = 1;
			}
			raw_spin_rq_unlock_irqrestore(busiest, flags);
			if (active_balance &&
			    !stop_one_cpu_nowait((unsigned int)cpu_of(busiest), active_load_balance_cpu_stop,
						 busiest, &busiest->active_balance_work)) {
				// Nothing will run the push: let a later pass try.
				flags = _raw_spin_rq_lock_irqsave(busiest);
				busiest->active_balance = 0;
				raw_spin_rq_unlock_irqrestore(busiest, flags);
			}
		}
	} else {
		sd->nr_balance_failed = 0;
	}

	if (likely(!active_balance) || need_active_balance(&env))
		sd->balance_interval = (unsigned int)sd->min_interval;
	return ld_moved;

out_balanced:
	if (sd_parent && !(env.flags & BAL_ALL_PINNED)) {
		int *group_imbalance = &sd_parent->groups->sgc->imbalance;
		if (*group_imbalance)
			*group_imbalance = 0;
	}
out_all_pinned:
	sd->lb_balanced[idle]++;
	sd->nr_balance_failed = 0;
out_one_pinned:
	ld_moved = 0;
	if (env.idle == CPU_NEWLY_IDLE)
		return ld_moved;
	balance_interval_backoff(sd, env.flags);
	return ld_moved;
}

namespace {

// Runs on the busiest CPU as its stopper: the task that was running there
// has been preempted by the stopper itself and can now be moved.
int active_load_balance_cpu_stop(void *data)
{
	rq *busiest_rq = (rq *)data;
	int busiest_cpu = cpu_of(busiest_rq);
	int target_cpu = busiest_rq->push_cpu;
	rq *target_rq = cpu_rq(target_cpu);
	sched_domain *sd;
	task_struct *p = nullptr;
	rq_flags rf;

	local_irq_disable();
	raw_spin_rq_lock(busiest_rq);
	rq_pin_lock(busiest_rq, &rf);

	if (!cpu_active((unsigned int)busiest_cpu) || !cpu_active((unsigned int)target_cpu))
		goto out_unlock;
	if (unlikely(busiest_cpu != (int)smp_processor_id() || !busiest_rq->active_balance))
		goto out_unlock;
	if (busiest_rq->nr_running <= 1)
		goto out_unlock;
	BUG_ON(busiest_rq == target_rq);

	rcu_read_lock();
	for_each_domain(target_cpu, sd) {
		if (cpumask_test_cpu((unsigned int)busiest_cpu, sched_domain_span(sd)))
			break;
	}
	if (likely(sd)) {
		lb_env env = {};
		env.sd = sd;
		env.dst_cpu = target_cpu;
		env.dst_rq = target_rq;
		env.src_cpu = busiest_rq->cpu;
		env.src_rq = busiest_rq;
		env.idle = CPU_IDLE;
		env.flags = BAL_ACTIVE;
		env.src_rq_rf = &rf;
		env.cpus = &load_balance_mask[busiest_cpu];
		cpumask_and(env.cpus, sched_domain_span(sd), cpu_active_mask);
		INIT_LIST_HEAD(&env.tasks);

		sd->alb_count++;
		update_rq_clock(busiest_rq);
		p = detach_one_task(&env);
		if (p) {
			sd->alb_pushed++;
			sd->nr_balance_failed = 0;
		} else {
			sd->alb_failed++;
		}
	}
	rcu_read_unlock();
out_unlock:
	busiest_rq->active_balance = 0;
	rq_unpin_lock(busiest_rq, &rf);
	raw_spin_rq_unlock(busiest_rq);
	if (p)
		attach_one_task(target_rq, p);
	local_irq_enable();
	return 0;
}

} // namespace

// ---- periodic balancing ----

// The serializing lock is taken and released on the same condition.
void rebalance_domains(rq *rq, cpu_idle_type idle) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	int continue_balancing = 1;
	int cpu = rq->cpu;
	bool busy = idle != CPU_IDLE && !sched_idle_cpu(cpu);
	unsigned long interval;
	sched_domain *sd;
	unsigned long now = get_jiffies();
	unsigned long next_balance = now + balance_horizon_jiffies;
	bool update_next_balance = false;
	bool need_decay = false;
	u64 max_cost = 0;

	velmora_rvh_sched_rebalance_domains(rq, &continue_balancing);
	if (!continue_balancing)
		return;

	rcu_read_lock();
	for_each_domain(cpu, sd) {
		// Costs of new-idle balancing fade, so that one slow pass does
		// not keep a CPU from balancing for good.
		if (time_after(get_jiffies(), sd->next_decay_max_lb_cost)) {
			sd->max_newidle_lb_cost = (sd->max_newidle_lb_cost * 253) / 256;
			sd->next_decay_max_lb_cost = get_jiffies() + HZ;
			need_decay = true;
		}
		max_cost += sd->max_newidle_lb_cost;

		if (!continue_balancing) {
			if (need_decay)
				continue;
			break;
		}

		interval = get_sd_balance_interval(sd, busy, max_load_balance_interval);
		bool need_serialize = sd->flags & SD_SERIALIZE;
		if (need_serialize) {
			if (!raw_spin_trylock(&balancing))
				goto out;
		}
		if (time_after_eq(get_jiffies(), sd->last_balance + interval)) {
			if (load_balance(cpu, rq, sd, idle, &continue_balancing)) {
				// The CPU may have stopped idling or started.
				idle = idle_cpu(cpu) ? CPU_IDLE : CPU_NOT_IDLE;
				busy = idle != CPU_IDLE && !sched_idle_cpu(cpu);
			}
			sd->last_balance = get_jiffies();
			interval = get_sd_balance_interval(sd, busy, max_load_balance_interval);
		}
		if (need_serialize)
			raw_spin_unlock(&balancing);
	out:
		if (time_after(next_balance, sd->last_balance + interval)) {
			next_balance = sd->last_balance + interval;
			update_next_balance = true;
		}
	}
	if (need_decay) {
		rq->max_idle_balance_cost =
			max_cost > sysctl_sched_migration_cost ? max_cost : sysctl_sched_migration_cost;
	}
	rcu_read_unlock();

	if (likely(update_next_balance))
		rq->next_balance = next_balance;
}

// ---- idle CPUs with a stopped tick ----

namespace {

void kick_ilb(unsigned int flags)
{
	if (flags & NOHZ_BALANCE_KICK)
		nohz.next_balance = get_jiffies() + 1;

	int ilb_cpu = -1;
	velmora_rvh_find_new_ilb(&nohz.idle_cpus_mask, &ilb_cpu);
	if (ilb_cpu < 0) {
		int cpu;
		for_each_cpu_and(cpu, &nohz.idle_cpus_mask, housekeeping_cpumask(HK_FLAG_MISC)) {
			if (cpu == (int)smp_processor_id())
				continue;
			if (idle_cpu(cpu)) {
				ilb_cpu = cpu;
				break;
			}
		}
	}
	if (ilb_cpu < 0)
		return;

	// Whoever set the first kick bit owns the call.
	unsigned int old = __atomic_fetch_or(&cpu_rq(ilb_cpu)->nohz_flags, flags, __ATOMIC_SEQ_CST);
	if (old & NOHZ_KICK_MASK)
		return;
	smp_call_function_single_async(ilb_cpu, &cpu_rq(ilb_cpu)->nohz_csd);
}

void set_cpu_sd_state_busy(int cpu)
{
	rcu_read_lock();
	sched_domain *sd = cpu_llc_domain(cpu);
	if (sd && sd->nohz_idle) {
		sd->nohz_idle = 0;
		if (sd->shared)
			atomic_inc(&sd->shared->nr_busy_cpus);
	}
	rcu_read_unlock();
}

void set_cpu_sd_state_idle(int cpu)
{
	rcu_read_lock();
	sched_domain *sd = cpu_llc_domain(cpu);
	if (sd && !sd->nohz_idle) {
		sd->nohz_idle = 1;
		if (sd->shared)
			atomic_dec(&sd->shared->nr_busy_cpus);
	}
	rcu_read_unlock();
}

void nohz_balancer_kick(rq *rq)
{
	unsigned long now = get_jiffies();
	int cpu = rq->cpu;
	unsigned int flags = 0;
	int done = 0;
	sched_domain *sd;
	sched_domain_shared *sds;

	if (unlikely(rq->idle_balance))
		return;
	nohz_balance_exit_idle(rq);
	if (likely(!atomic_read(&nohz.nr_cpus)))
		return;

	if (READ_ONCE(nohz.has_blocked) && time_after(now, READ_ONCE(nohz.next_blocked)))
		flags = NOHZ_STATS_KICK;
	if (time_before(now, nohz.next_balance))
		goto out;

	velmora_rvh_sched_nohz_balancer_kick(rq, &flags, &done);
	if (done)
		goto out;

	if (rq->nr_running >= 2) {
		flags = NOHZ_KICK_MASK;
		goto out;
	}

	rcu_read_lock();
	sd = rq->sd;
	if (sd && rq->cfs.h_nr_running && check_cpu_capacity(rq, sd)) {
		flags = NOHZ_KICK_MASK;
		goto unlock;
	}
	sd = cpu_asym_packing_domain(cpu);
	if (sd) {
		int i;
		for_each_cpu_and(i, sched_domain_span(sd), &nohz.idle_cpus_mask) {
			if (i < cpu) {
				flags = NOHZ_KICK_MASK;
				goto unlock;
			}
		}
	}
	sd = cpu_asym_capacity_domain(cpu);
	if (sd) {
		if (rq->misfit_task_load &&
		    (rq->cpu_capacity_orig < rq->rd->max_cpu_capacity || check_cpu_capacity(rq, sd)))
			flags = NOHZ_KICK_MASK;
		goto unlock;
	}
	sds = cpu_llc_shared(cpu);
	if (sds && atomic_read(&sds->nr_busy_cpus) > 1)
		flags = NOHZ_KICK_MASK;
unlock:
	rcu_read_unlock();
out:
	if (flags)
		kick_ilb(flags);
}

// Balances, or only refreshes the blocked load of, every idle CPU with a
// stopped tick, this one last. False when the pass was cut short.
bool _nohz_idle_balance(rq *this_rq, unsigned int flags, cpu_idle_type idle)
{
	unsigned long now = get_jiffies();
	unsigned long next_balance = now + balance_horizon_jiffies;
	bool has_blocked_load = false;
	bool update_next_balance = false;
	int this_cpu = this_rq->cpu;

	WARN_ONCE((flags & NOHZ_KICK_MASK) == NOHZ_BALANCE_KICK,
		  "(flags & NOHZ_KICK_MASK) == NOHZ_BALANCE_KICK");

	// A CPU that enters idle from here on is in the mask before it sets
	// has_blocked again.
	WRITE_ONCE(nohz.has_blocked, 0);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	int balance_cpu;
	for_each_cpu_wrap(balance_cpu, &nohz.idle_cpus_mask, this_cpu + 1) {
		if (!idle_cpu(balance_cpu))
			continue;
		if (need_resched()) {
			WRITE_ONCE(nohz.has_blocked, 1);
			return false;
		}
		rq *rq = cpu_rq(balance_cpu);
		if (READ_ONCE(rq->has_blocked_load) &&
		    cpumask_test_cpu((unsigned int)balance_cpu, &nohz.idle_cpus_mask)) {
			if (time_before(READ_ONCE(rq->last_blocked_load_update_tick), get_jiffies())) {
				update_blocked_averages(balance_cpu);
				if (READ_ONCE(rq->has_blocked_load))
					has_blocked_load = true;
			} else {
				has_blocked_load = true;
			}
		}
		if (time_after_eq(get_jiffies(), rq->next_balance)) {
			unsigned long f = _raw_spin_rq_lock_irqsave(rq);
			update_rq_clock(rq);
			raw_spin_rq_unlock_irqrestore(rq, f);
			if (flags & NOHZ_BALANCE_KICK)
				rebalance_domains(rq, CPU_IDLE);
		}
		if (time_after(next_balance, rq->next_balance)) {
			next_balance = rq->next_balance;
			update_next_balance = true;
		}
	}

	if (likely(update_next_balance))
		nohz.next_balance = next_balance;
	WRITE_ONCE(nohz.next_blocked, now + blocked_update_jiffies);
	if (has_blocked_load)
		WRITE_ONCE(nohz.has_blocked, 1);
	return true;
}

bool nohz_idle_balance(rq *this_rq, cpu_idle_type idle)
{
	unsigned int flags = this_rq->nohz_idle_balance;
	if (!flags)
		return false;
	this_rq->nohz_idle_balance = 0;
	if (idle != CPU_IDLE)
		return false;
	_nohz_idle_balance(this_rq, flags, idle);
	return true;
}

// The kick's cross-CPU call: the kicked CPU takes its kick bits and, if it
// still idles, balances from its soft interrupt.
void nohz_csd_func(void *info)
{
	struct rq *rq = (struct rq *)info;
	unsigned int flags = __atomic_fetch_and(&rq->nohz_flags, ~(NOHZ_KICK_MASK | NOHZ_NEWILB_KICK),
						__ATOMIC_SEQ_CST);
	flags &= NOHZ_KICK_MASK | NOHZ_NEWILB_KICK;
	WARN_ON(!(flags & NOHZ_KICK_MASK));
	rq->idle_balance = idle_cpu(rq->cpu);
	if (rq->idle_balance && !need_resched()) {
		rq->nohz_idle_balance = (u8)flags;
		raise_softirq_irqoff(SCHED_SOFTIRQ);
	}
}

void run_rebalance_domains(softirq_action *)
{
	rq *this_rq = this_rq();
	cpu_idle_type idle = this_rq->idle_balance ? CPU_IDLE : CPU_NOT_IDLE;

	// Balancing for the tick-stopped idle CPUs covers this one too.
	if (nohz_idle_balance(this_rq, idle))
		return;
	update_blocked_averages(this_rq->cpu);
	rebalance_domains(this_rq, idle);
}

} // namespace

void nohz_balance_exit_idle(rq *rq)
{
	if (WARN_ONCE(rq != this_rq(), "rq != this_rq()"))
		return;
	if (likely(!rq->nohz_tick_stopped))
		return;
	rq->nohz_tick_stopped = 0;
	cpumask_clear_cpu((unsigned int)rq->cpu, &nohz.idle_cpus_mask);
	atomic_dec(&nohz.nr_cpus);
	set_cpu_sd_state_busy(rq->cpu);
}

void nohz_balance_enter_idle(int cpu)
{
	rq *rq = cpu_rq(cpu);

	if (WARN_ONCE(cpu != (int)smp_processor_id(), "cpu != smp_processor_id()"))
		return;
	if (!cpu_active((unsigned int)cpu))
		return;
	if (!housekeeping_test_cpu(cpu, HK_FLAG_SCHED))
		return;

	// Decaying load must be refreshed even if no balance is wanted.
	WRITE_ONCE(rq->has_blocked_load, 1);
	if (rq->nohz_tick_stopped)
		goto out;
	// Not attached to a domain: the CPU is going away.
	if (!rq->sd)
		return;

	rq->nohz_tick_stopped = 1;
	cpumask_set_cpu((unsigned int)cpu, &nohz.idle_cpus_mask);
	atomic_inc(&nohz.nr_cpus);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	set_cpu_sd_state_idle(cpu);
out:
	WRITE_ONCE(nohz.has_blocked, 1);
}

void nohz_run_idle_balance(int cpu)
{
	rq *rq = cpu_rq(cpu);
	unsigned int flags = __atomic_fetch_and(&rq->nohz_flags, ~NOHZ_NEWILB_KICK, __ATOMIC_SEQ_CST);
	// A kick that arrived meanwhile does this work from the soft interrupt.
	if (flags == NOHZ_NEWILB_KICK && !need_resched())
		_nohz_idle_balance(rq, NOHZ_STATS_KICK, CPU_IDLE);
}

void trigger_load_balance(rq *rq)
{
	if (unlikely(!rq->sd) || !cpu_active((unsigned int)rq->cpu))
		return;
	if (time_after_eq(get_jiffies(), rq->next_balance))
		raise_softirq(SCHED_SOFTIRQ);
	nohz_balancer_kick(rq);
}

// ---- new-idle balancing ----

int newidle_balance(rq *this_rq, rq_flags *rf)
{
	unsigned long next_balance = get_jiffies() + HZ;
	int this_cpu = this_rq->cpu;
	u64 curr_cost = 0;
	sched_domain *sd;
	int pulled_task = 0, done = 0;

	velmora_rvh_sched_newidle_balance(this_rq, rf, &pulled_task, &done);
	if (done)
		return pulled_task;

	this_rq->misfit_task_load = 0;
	if (READ_ONCE(this_rq->ttwu_pending))
		return 0;

	this_rq->idle_stamp = rq_clock(this_rq);
	if (!cpu_active((unsigned int)this_cpu))
		return 0;
	rq_unpin_lock(this_rq, rf);

	rcu_read_lock();
	sd = this_rq->sd;
	if (this_rq->avg_idle < sysctl_sched_migration_cost || !READ_ONCE(this_rq->rd->overload)) {
		if (sd) {
			unsigned long due = sd->last_balance + get_sd_balance_interval(sd, false,
										       max_load_balance_interval);
			if (time_after(next_balance, due))
				next_balance = due;
		}
		rcu_read_unlock();
		goto out;
	}
	rcu_read_unlock();

	raw_spin_rq_unlock(this_rq);
	update_blocked_averages(this_cpu);

	rcu_read_lock();
	for_each_domain(this_cpu, sd) {
		int continue_balancing = 1;
		unsigned long due;

		if (this_rq->avg_idle < curr_cost + sd->max_newidle_lb_cost) {
			due = sd->last_balance + get_sd_balance_interval(sd, false, max_load_balance_interval);
			if (time_after(next_balance, due))
				next_balance = due;
			break;
		}
		if (sd->flags & SD_BALANCE_NEWIDLE) {
			u64 t0 = sched_clock_cpu(this_cpu);
			pulled_task = load_balance(this_cpu, this_rq, sd, CPU_NEWLY_IDLE, &continue_balancing);
			u64 domain_cost = sched_clock_cpu(this_cpu) - t0;
			if (domain_cost > sd->max_newidle_lb_cost)
				sd->max_newidle_lb_cost = domain_cost;
			curr_cost += domain_cost;
		}
		due = sd->last_balance + get_sd_balance_interval(sd, false, max_load_balance_interval);
		if (time_after(next_balance, due))
			next_balance = due;
		// Something arrived, by pull or wake-up: stop and run it.
		if (pulled_task || this_rq->nr_running > 0 || READ_ONCE(this_rq->ttwu_pending))
			break;
	}
	rcu_read_unlock();

	raw_spin_rq_lock(this_rq);
	if (curr_cost > this_rq->max_idle_balance_cost)
		this_rq->max_idle_balance_cost = curr_cost;

	if (this_rq->cfs.h_nr_running && !pulled_task)
		pulled_task = 1;
	// A task of a higher class arrived while the lock was dropped.
	if (this_rq->nr_running != this_rq->cfs.h_nr_running)
		pulled_task = -1;

out:
	if (time_after(this_rq->next_balance, next_balance))
		this_rq->next_balance = next_balance;
	if (pulled_task) {
		this_rq->idle_stamp = 0;
	} else if (housekeeping_test_cpu(this_cpu, HK_FLAG_SCHED) &&
		   this_rq->avg_idle >= sysctl_sched_migration_cost && READ_ONCE(nohz.has_blocked) &&
		   !time_before(get_jiffies(), READ_ONCE(nohz.next_blocked))) {
		// Let the idle loop refresh the blocked load of the sleeping
		// CPUs before this one sleeps too.
		__atomic_fetch_or(&this_rq->nohz_flags, NOHZ_NEWILB_KICK, __ATOMIC_SEQ_CST);
	}
	rq_repin_lock(this_rq, rf);
	return pulled_task;
}

void init_sched_fair_balance()
{
	open_softirq(SCHED_SOFTIRQ, run_rebalance_domains);
	nohz.next_balance = get_jiffies();
	nohz.next_blocked = get_jiffies();
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		rq *rq = cpu_rq(cpu);
		rq->nohz_csd.func = nohz_csd_func;
		rq->nohz_csd.info = rq;
	}
}

} // namespace zorka
