// The fair scheduling class.
#include "fair.h"

#include <zorka/bitops.h>
#include <zorka/compiler.h>
#include <zorka/jiffies.h>
#include <zorka/rculist.h>
#include <zorka/string.h>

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


// ---------------------------------------------------------------------------
// The class.

// Feature switches read here, at their defaults (the debug files that flip
// them are not built yet).
constexpr bool SCHED_FEAT_GENTLE_FAIR_SLEEPERS = true;
constexpr bool SCHED_FEAT_START_DEBIT = true;
constexpr bool SCHED_FEAT_NEXT_BUDDY = false;
constexpr bool SCHED_FEAT_LAST_BUDDY = true;
constexpr bool SCHED_FEAT_WAKEUP_PREEMPTION = true;
constexpr bool SCHED_FEAT_ALT_PERIOD = true;
constexpr bool SCHED_FEAT_BASE_SLICE = true;
constexpr bool SCHED_FEAT_UTIL_EST = true;
constexpr bool SCHED_FEAT_UTIL_EST_FASTUP = true;
constexpr bool SCHED_FEAT_ATTACH_AGE_LOAD = true;
#define sched_feat(x) (SCHED_FEAT_##x)

template <typename T>
static inline void swap(T &a, T &b)
{
	T t = a;
	a = b;
	b = t;
}

// Per-CPU group weights never go below this (unscaled: with many CPUs a
// small group's share of one CPU is tiny).
constexpr long MIN_SHARES = 2;

static inline rq *rq_of(cfs_rq *cfs_rq) { return cfs_rq->rq; }
static inline bool entity_is_task(const sched_entity *se) { return !se->my_q; }
static inline task_struct *task_of(sched_entity *se) { return container_of(se, task_struct, se); }
static inline cfs_rq *cfs_rq_of(sched_entity *se) { return se->cfs_rq; }
static inline cfs_rq *task_cfs_rq(task_struct *p) { return p->se.cfs_rq; }
static inline cfs_rq *group_cfs_rq(sched_entity *se) { return se->my_q; }
static inline sched_entity *parent_entity(sched_entity *se) { return se->parent; }
#define for_each_sched_entity(se) for (; se; se = se->parent)

static inline bool task_has_idle_policy(const task_struct *p) { return p->policy == SCHED_IDLE; }
static inline int cfs_rq_is_idle(const cfs_rq *cfs_rq) { return cfs_rq->idle > 0; }
static inline int se_is_idle(sched_entity *se)
{
	if (entity_is_task(se))
		return task_has_idle_policy(task_of(se));
	return cfs_rq_is_idle(group_cfs_rq(se));
}
static inline bool sched_idle_rq(rq *rq)
{
	return unlikely(rq->nr_running == rq->cfs.idle_h_nr_running && rq->nr_running);
}

static inline void update_load_add(load_weight *lw, unsigned long inc)
{
	lw->weight += inc;
	lw->inv_weight = 0;
}
static inline void update_load_sub(load_weight *lw, unsigned long dec)
{
	lw->weight -= dec;
	lw->inv_weight = 0;
}
static inline void update_load_set(load_weight *lw, unsigned long w)
{
	lw->weight = w;
	lw->inv_weight = 0;
}

static inline u64 calc_delta(u64 delta, unsigned long weight, load_weight *lw)
{
	return __calc_delta(delta, weight, lw->weight, &lw->inv_weight);
}

// Real time to the entity's virtual time.
u64 calc_delta_fair(u64 delta, sched_entity *se)
{
	if (unlikely(se->load.weight != NICE_0_LOAD))
		delta = calc_delta(delta, NICE_0_LOAD, &se->load);
	return delta;
}

// Virtual runtimes wrap: only their signed difference means anything.
static inline u64 max_vruntime(u64 max_vruntime, u64 vruntime)
{
	return (s64)(vruntime - max_vruntime) > 0 ? vruntime : max_vruntime;
}
static inline u64 min_vruntime(u64 min_vruntime, u64 vruntime)
{
	return (s64)(vruntime - min_vruntime) < 0 ? vruntime : min_vruntime;
}
static inline bool entity_before(const sched_entity *a, const sched_entity *b)
{
	return (s64)(a->vruntime - b->vruntime) < 0;
}

static void update_min_vruntime(cfs_rq *cfs_rq)
{
	sched_entity *curr = cfs_rq->curr;
	rb_node *leftmost = rb_first_cached(&cfs_rq->tasks_timeline);
	u64 vruntime = cfs_rq->min_vruntime;

	if (curr) {
		if (curr->on_rq)
			vruntime = curr->vruntime;
		else
			curr = nullptr;
	}
	if (leftmost) {
		sched_entity *se = rb_entry(leftmost, sched_entity, run_node);
		vruntime = curr ? min_vruntime(vruntime, se->vruntime) : se->vruntime;
	}
	// Never backwards.
	WRITE_ONCE(cfs_rq->min_vruntime, max_vruntime(cfs_rq->min_vruntime, vruntime));
}

static bool __entity_less(rb_node *a, const rb_node *b)
{
	return entity_before(rb_entry(a, sched_entity, run_node),
			     rb_entry(b, const sched_entity, run_node));
}

// Equal keys go right: entities with the same vruntime run in arrival
// order.
void __enqueue_entity(cfs_rq *cfs_rq, sched_entity *se)
{
	rb_add_cached(&se->run_node, &cfs_rq->tasks_timeline, __entity_less);
}

void __dequeue_entity(cfs_rq *cfs_rq, sched_entity *se)
{
	rb_erase_cached(&se->run_node, &cfs_rq->tasks_timeline);
}

sched_entity *__pick_first_entity(cfs_rq *cfs_rq)
{
	rb_node *left = rb_first_cached(&cfs_rq->tasks_timeline);
	return left ? rb_entry(left, sched_entity, run_node) : nullptr;
}

static sched_entity *__pick_next_entity(sched_entity *se)
{
	rb_node *next = rb_next(&se->run_node);
	return next ? rb_entry(next, sched_entity, run_node) : nullptr;
}

sched_entity *__pick_last_entity(cfs_rq *cfs_rq)
{
	rb_node *last = rb_last(&cfs_rq->tasks_timeline.rb_root);
	return last ? rb_entry(last, sched_entity, run_node) : nullptr;
}

// The wall-time slice of se: its share of the period by weight at every
// level (a not-yet-queued se counted in).
u64 sched_slice(cfs_rq *cfs_rq, sched_entity *se)
{
	unsigned int nr_running = cfs_rq->nr_running;
	u64 slice;

	if (sched_feat(ALT_PERIOD))
		nr_running = rq_of(cfs_rq)->cfs.h_nr_running;
	slice = __sched_period(nr_running + !se->on_rq);

	for_each_sched_entity(se) {
		load_weight *load, lw;

		cfs_rq = cfs_rq_of(se);
		load = &cfs_rq->load;
		if (unlikely(!se->on_rq)) {
			lw = cfs_rq->load;
			update_load_add(&lw, se->load.weight);
			load = &lw;
		}
		slice = calc_delta(slice, se->load.weight, load);
	}
	if (sched_feat(BASE_SLICE) && slice < sysctl_sched_min_granularity)
		slice = sysctl_sched_min_granularity;
	return slice;
}

static u64 sched_vslice(cfs_rq *cfs_rq, sched_entity *se)
{
	return calc_delta_fair(sched_slice(cfs_rq, se), se);
}

// Charges the running entity for the time since it was last charged.
static void update_curr(cfs_rq *cfs_rq)
{
	sched_entity *curr = cfs_rq->curr;
	u64 now, delta_exec;

	if (unlikely(!curr))
		return;
	now = rq_clock_task(rq_of(cfs_rq));
	delta_exec = now - curr->exec_start;
	if (unlikely((s64)delta_exec <= 0))
		return;

	curr->exec_start = now;
	curr->sum_exec_runtime += delta_exec;
	curr->vruntime += calc_delta_fair(delta_exec, curr);
	update_min_vruntime(cfs_rq);
}

static void update_curr_fair(rq *rq)
{
	update_curr(cfs_rq_of(&rq->curr->se));
}

// ---- load tracking of fair entities and queues ----

static inline u64 cfs_rq_clock_pelt(cfs_rq *cfs_rq) { return rq_clock_pelt(rq_of(cfs_rq)); }
static inline u64 cfs_rq_last_update_time(cfs_rq *cfs_rq) { return cfs_rq->avg.last_update_time; }

template <typename T, typename U>
static inline void sub_positive(T *ptr, U val)
{
	T res = *ptr - (T)val;
	if (res > *ptr)
		res = 0;
	*ptr = res;
}

static inline void add_tg_cfs_propagate(cfs_rq *cfs_rq, long runnable_sum)
{
	cfs_rq->propagate = 1;
	cfs_rq->prop_runnable_sum += runnable_sum;
}

static inline void enqueue_load_avg(cfs_rq *cfs_rq, sched_entity *se)
{
	cfs_rq->avg.load_avg += se->avg.load_avg;
	cfs_rq->avg.load_sum += se_weight(se) * se->avg.load_sum;
}

static inline void dequeue_load_avg(cfs_rq *cfs_rq, sched_entity *se)
{
	u32 divider = get_pelt_divider(&se->avg);

	sub_positive(&cfs_rq->avg.load_avg, se->avg.load_avg);
	cfs_rq->avg.load_sum = (u64)cfs_rq->avg.load_avg * divider;
}

static inline bool is_root_group(const task_group *tg) { return !tg || tg == &root_task_group; }

// Publishes this CPU's part of the group load when it moved by more than
// 1/64: the group sum is shared by all CPUs.
static void update_tg_load_avg(cfs_rq *cfs_rq)
{
	long delta;

	if (is_root_group(cfs_rq->tg))
		return;
	delta = (long)cfs_rq->avg.load_avg - (long)cfs_rq->tg_load_avg_contrib;
	if ((delta < 0 ? -delta : delta) > (long)(cfs_rq->tg_load_avg_contrib / 64)) {
		__atomic_fetch_add(&cfs_rq->tg->load_avg, delta, __ATOMIC_RELAXED);
		cfs_rq->tg_load_avg_contrib = cfs_rq->avg.load_avg;
	}
}

static void update_tg_cfs_util(cfs_rq *cfs_rq, sched_entity *se, struct cfs_rq *gcfs_rq)
{
	long delta = (long)gcfs_rq->avg.util_avg - (long)se->avg.util_avg;
	u32 divider;

	if (!delta)
		return;
	divider = get_pelt_divider(&cfs_rq->avg);
	se->avg.util_avg = gcfs_rq->avg.util_avg;
	se->avg.util_sum = (u32)(se->avg.util_avg * divider);
	if (delta < 0)
		sub_positive(&cfs_rq->avg.util_avg, -delta);
	else
		cfs_rq->avg.util_avg += delta;
	cfs_rq->avg.util_sum = (u32)(cfs_rq->avg.util_avg * divider);
}

static void update_tg_cfs_runnable(cfs_rq *cfs_rq, sched_entity *se, struct cfs_rq *gcfs_rq)
{
	long delta = (long)gcfs_rq->avg.runnable_avg - (long)se->avg.runnable_avg;
	u32 divider;

	if (!delta)
		return;
	divider = get_pelt_divider(&cfs_rq->avg);
	se->avg.runnable_avg = gcfs_rq->avg.runnable_avg;
	se->avg.runnable_sum = se->avg.runnable_avg * divider;
	if (delta < 0)
		sub_positive(&cfs_rq->avg.runnable_avg, -delta);
	else
		cfs_rq->avg.runnable_avg += delta;
	cfs_rq->avg.runnable_sum = cfs_rq->avg.runnable_avg * divider;
}

static void update_tg_cfs_load(cfs_rq *cfs_rq, sched_entity *se, struct cfs_rq *gcfs_rq)
{
	long delta, runnable_sum = gcfs_rq->prop_runnable_sum;
	unsigned long load_avg;
	u64 load_sum = 0;
	u32 divider;

	if (!runnable_sum)
		return;
	gcfs_rq->prop_runnable_sum = 0;
	divider = get_pelt_divider(&cfs_rq->avg);

	if (runnable_sum >= 0) {
		// Added load: the entity's own sum plus it, at most a full
		// window.
		runnable_sum += se->avg.load_sum;
		if ((u64)runnable_sum > divider)
			runnable_sum = divider;
	} else {
		// Removed load: what is left below, per unit of weight.
		if (scale_load_down(gcfs_rq->load.weight))
			load_sum = gcfs_rq->avg.load_sum / scale_load_down(gcfs_rq->load.weight);
		runnable_sum = (long)(load_sum < se->avg.load_sum ? load_sum : se->avg.load_sum);
	}
	// Running implies runnable.
	if (runnable_sum < (long)(se->avg.util_sum >> SCHED_CAPACITY_SHIFT))
		runnable_sum = se->avg.util_sum >> SCHED_CAPACITY_SHIFT;

	load_sum = (u64)runnable_sum;
	load_avg = se_weight(se) * load_sum / divider;
	delta = (long)load_avg - (long)se->avg.load_avg;
	se->avg.load_sum = load_sum;
	if (!delta)
		return;
	se->avg.load_avg = load_avg;
	if (delta < 0)
		sub_positive(&cfs_rq->avg.load_avg, -delta);
	else
		cfs_rq->avg.load_avg += delta;
	cfs_rq->avg.load_sum = (u64)cfs_rq->avg.load_avg * divider;
}

// Moves a group queue's pending change into its group entity.
static int propagate_entity_load_avg(sched_entity *se)
{
	cfs_rq *cfs_rq, *gcfs_rq;

	if (entity_is_task(se))
		return 0;
	gcfs_rq = group_cfs_rq(se);
	if (!gcfs_rq->propagate)
		return 0;
	gcfs_rq->propagate = 0;

	cfs_rq = cfs_rq_of(se);
	add_tg_cfs_propagate(cfs_rq, gcfs_rq->prop_runnable_sum);
	update_tg_cfs_util(cfs_rq, se, gcfs_rq);
	update_tg_cfs_runnable(cfs_rq, se, gcfs_rq);
	update_tg_cfs_load(cfs_rq, se, gcfs_rq);
	return 1;
}

// Subtracts what left from other CPUs, then accumulates the queue.
static int update_cfs_rq_load_avg(u64 now, cfs_rq *cfs_rq)
{
	unsigned long removed_load = 0, removed_util = 0, removed_runnable = 0;
	sched_avg *sa = &cfs_rq->avg;
	int decayed = 0;

	if (cfs_rq->removed.nr) {
		u32 divider = get_pelt_divider(&cfs_rq->avg);
		unsigned long r;

		spin_lock(&cfs_rq->removed.lock);
		swap(cfs_rq->removed.util_avg, removed_util);
		swap(cfs_rq->removed.load_avg, removed_load);
		swap(cfs_rq->removed.runnable_avg, removed_runnable);
		cfs_rq->removed.nr = 0;
		spin_unlock(&cfs_rq->removed.lock);

		r = removed_load;
		sub_positive(&sa->load_avg, r);
		sa->load_sum = (u64)sa->load_avg * divider;

		r = removed_util;
		sub_positive(&sa->util_avg, r);
		sub_positive(&sa->util_sum, r * divider);
		// Rounding may leave the sum below what the average implies.
		if (sa->util_sum < sa->util_avg * PELT_MIN_DIVIDER)
			sa->util_sum = (u32)(sa->util_avg * PELT_MIN_DIVIDER);

		r = removed_runnable;
		sub_positive(&sa->runnable_avg, r);
		sa->runnable_sum = (u64)sa->runnable_avg * divider;

		add_tg_cfs_propagate(cfs_rq, -(long)(removed_runnable * divider) >> SCHED_CAPACITY_SHIFT);
		decayed = 1;
	}
	decayed |= __update_load_avg_cfs_rq(now, cfs_rq);
	return decayed;
}

static void attach_entity_load_avg(cfs_rq *cfs_rq, sched_entity *se)
{
	u32 divider = get_pelt_divider(&cfs_rq->avg);

	// Share the queue's window so the sums decay in step.
	se->avg.last_update_time = cfs_rq->avg.last_update_time;
	se->avg.period_contrib = cfs_rq->avg.period_contrib;
	se->avg.util_sum = (u32)(se->avg.util_avg * divider);
	se->avg.runnable_sum = se->avg.runnable_avg * divider;
	se->avg.load_sum = se->avg.load_avg * divider;
	if (se_weight(se) < se->avg.load_sum)
		se->avg.load_sum /= se_weight(se);
	else
		se->avg.load_sum = 1;

	enqueue_load_avg(cfs_rq, se);
	cfs_rq->avg.util_avg += se->avg.util_avg;
	cfs_rq->avg.util_sum += se->avg.util_sum;
	cfs_rq->avg.runnable_avg += se->avg.runnable_avg;
	cfs_rq->avg.runnable_sum += se->avg.runnable_sum;
	add_tg_cfs_propagate(cfs_rq, (long)se->avg.load_sum);
}

static void detach_entity_load_avg(cfs_rq *cfs_rq, sched_entity *se)
{
	u32 divider = get_pelt_divider(&cfs_rq->avg);

	dequeue_load_avg(cfs_rq, se);
	sub_positive(&cfs_rq->avg.util_avg, se->avg.util_avg);
	cfs_rq->avg.util_sum = (u32)(cfs_rq->avg.util_avg * divider);
	sub_positive(&cfs_rq->avg.runnable_avg, se->avg.runnable_avg);
	cfs_rq->avg.runnable_sum = cfs_rq->avg.runnable_avg * divider;
	add_tg_cfs_propagate(cfs_rq, -(long)se->avg.load_sum);
}

// Decays the averages a CPU keeps for tasks that are no longer queued,
// which only the balancer asks for while the CPU idles.
void update_blocked_averages(int cpu)
{
	rq *rq = cpu_rq(cpu);
	unsigned long flags = _raw_spin_rq_lock_irqsave(rq);
	update_rq_clock(rq);
	u64 now = rq_clock_pelt(rq);
	cfs_rq *cfs_rq = &rq->cfs;

	update_cfs_rq_load_avg(now, cfs_rq);
	bool curr_rt = false, curr_dl = false;
	update_rt_rq_load_avg(now, rq, curr_rt);
	update_dl_rq_load_avg(now, rq, curr_dl);
	update_irq_load_avg(rq, 0);
	bool blocked = cfs_rq->avg.load_avg || cfs_rq->avg.util_avg || cfs_rq->avg.runnable_avg ||
		       rq->avg_rt.util_avg || rq->avg_dl.util_avg || rq->avg_irq.util_avg;
	rq->last_blocked_load_update_tick = get_jiffies();
	if (!blocked)
		rq->has_blocked_load = 0;
	raw_spin_rq_unlock_irqrestore(rq, flags);
}

static void update_load_avg(cfs_rq *cfs_rq, sched_entity *se, int flags)
{
	u64 now = cfs_rq_clock_pelt(cfs_rq);
	int decayed;

	if (se->avg.last_update_time && !(flags & SKIP_AGE_LOAD))
		__update_load_avg_se(now, cfs_rq, se);
	decayed = update_cfs_rq_load_avg(now, cfs_rq);
	decayed |= propagate_entity_load_avg(se);

	if (!se->avg.last_update_time && (flags & DO_ATTACH)) {
		attach_entity_load_avg(cfs_rq, se);
		update_tg_load_avg(cfs_rq);
	} else if (decayed && (flags & UPDATE_TG)) {
		update_tg_load_avg(cfs_rq);
	}
}

// Brings a detached or sleeping entity's sums up to its queue's time.
static void sync_entity_load_avg(sched_entity *se)
{
	__update_load_avg_blocked_se(cfs_rq_last_update_time(cfs_rq_of(se)), se);
}

// An entity leaves without its queue's lock: its averages are subtracted
// at the queue's next update.
static void remove_entity_load_avg(sched_entity *se)
{
	cfs_rq *cfs_rq = cfs_rq_of(se);
	unsigned long flags;

	sync_entity_load_avg(se);
	spin_lock_irqsave(&cfs_rq->removed.lock, flags);
	++cfs_rq->removed.nr;
	cfs_rq->removed.util_avg += se->avg.util_avg;
	cfs_rq->removed.load_avg += se->avg.load_avg;
	cfs_rq->removed.runnable_avg += se->avg.runnable_avg;
	spin_unlock_irqrestore(&cfs_rq->removed.lock, flags);
}

void set_task_rq_fair(sched_entity *se, cfs_rq *prev, cfs_rq *next)
{
	if (!sched_feat(ATTACH_AGE_LOAD))
		return;
	if (!(se->avg.last_update_time && prev))
		return;
	__update_load_avg_blocked_se(prev->avg.last_update_time, se);
	se->avg.last_update_time = next->avg.last_update_time;
}

void init_entity_runnable_average(sched_entity *se)
{
	sched_avg *sa = &se->avg;

	memset(sa, 0, sizeof(*sa));
	// A new task starts fully loaded until its own history says otherwise.
	if (entity_is_task(se))
		sa->load_avg = scale_load_down(se->load.weight);
}

static inline unsigned long capacity_orig_of(const rq *rq)
{
	return rq->cpu_capacity_orig ? rq->cpu_capacity_orig : SCHED_CAPACITY_SCALE;
}

static void attach_entity_cfs_rq(sched_entity *se);

void post_init_entity_util_avg(task_struct *p)
{
	sched_entity *se = &p->se;
	cfs_rq *cfs_rq = cfs_rq_of(se);
	sched_avg *sa = &se->avg;
	long cpu_scale = (long)capacity_orig_of(rq_of(cfs_rq));
	long cap = (long)(cpu_scale - (long)cfs_rq->avg.util_avg) / 2;

	if (cap > 0) {
		if (cfs_rq->avg.util_avg != 0) {
			sa->util_avg = cfs_rq->avg.util_avg * se->load.weight;
			sa->util_avg /= (cfs_rq->avg.load_avg + 1);
			if (sa->util_avg > (unsigned long)cap)
				sa->util_avg = (unsigned long)cap;
		} else {
			sa->util_avg = (unsigned long)cap;
		}
	}
	sa->runnable_avg = sa->util_avg;

	if (p->sched_class != &fair_sched_class) {
		// Stamped, so that a later switch to this class attaches
		// cleanly.
		se->avg.last_update_time = cfs_rq_clock_pelt(cfs_rq);
		return;
	}
	attach_entity_cfs_rq(se);
}

// ---- estimated utilization ----

constexpr u32 UTIL_AVG_UNCHANGED = 0x80000000;
constexpr int UTIL_EST_MARGIN = SCHED_CAPACITY_SCALE / 100;

static inline unsigned long task_util(task_struct *p) { return READ_ONCE(p->se.avg.util_avg); }

static inline unsigned long _task_util_est(task_struct *p)
{
	util_est ue = p->se.avg.util_est;
	u32 enq = ue.enqueued & ~UTIL_AVG_UNCHANGED;
	return ue.ewma > enq ? ue.ewma : enq;
}

static void util_est_enqueue(cfs_rq *cfs_rq, task_struct *p)
{
	if (!sched_feat(UTIL_EST))
		return;
	cfs_rq->avg.util_est.enqueued += (u32)_task_util_est(p);
}

static void util_est_dequeue(cfs_rq *cfs_rq, task_struct *p)
{
	u32 enqueued, t;

	if (!sched_feat(UTIL_EST))
		return;
	enqueued = cfs_rq->avg.util_est.enqueued;
	t = (u32)_task_util_est(p);
	enqueued -= enqueued < t ? enqueued : t;
	WRITE_ONCE(cfs_rq->avg.util_est.enqueued, enqueued);
}

static inline bool within_margin(int value, int margin)
{
	return (unsigned int)(value + margin - 1) < (unsigned int)(2 * margin - 1);
}

static void util_est_update(cfs_rq *cfs_rq, task_struct *p, bool task_sleep)
{
	long last_ewma_diff, last_enqueued_diff;
	util_est ue;

	if (!sched_feat(UTIL_EST) || !task_sleep)
		return;
	ue = p->se.avg.util_est;
	// Nothing moved since the enqueue.
	if (ue.enqueued & UTIL_AVG_UNCHANGED)
		return;

	last_enqueued_diff = ue.enqueued;
	ue.enqueued = (u32)task_util(p);
	if (sched_feat(UTIL_EST_FASTUP)) {
		if (ue.ewma < ue.enqueued) {
			ue.ewma = ue.enqueued;
			goto done;
		}
	}

	last_ewma_diff = (long)ue.enqueued - (long)ue.ewma;
	last_enqueued_diff -= ue.enqueued;
	if (within_margin((int)last_ewma_diff, UTIL_EST_MARGIN)) {
		if (!within_margin((int)last_enqueued_diff, UTIL_EST_MARGIN))
			goto done;
		return;
	}
	// A task that never left the CPU idle says nothing about its needs.
	if (task_util(p) > capacity_orig_of(rq_of(cfs_rq)))
		return;

	// ewma += diff / 4, in 32-bit unsigned arithmetic.
	ue.ewma = (u32)(((u32)ue.ewma << 2) + (u32)last_ewma_diff) >> 2;
done:
	ue.enqueued |= UTIL_AVG_UNCHANGED;
	// One store each: wake-up placement reads them without the lock.
	WRITE_ONCE(p->se.avg.util_est.ewma, ue.ewma);
	WRITE_ONCE(p->se.avg.util_est.enqueued, ue.enqueued);
}

// ---- the leaf list: queues with load, children before parents ----

static bool list_add_leaf_cfs_rq(cfs_rq *cfs_rq)
{
	rq *rq = rq_of(cfs_rq);
	int cpu = cpu_of(rq);

	if (cfs_rq->on_list)
		return rq->tmp_alone_branch == &rq->leaf_cfs_rq_list;
	cfs_rq->on_list = 1;

	// The parent is already there: go right before it, closing the
	// branch.
	if (cfs_rq->tg && cfs_rq->tg->parent && cfs_rq->tg->parent->cfs_rq &&
	    cfs_rq->tg->parent->cfs_rq[cpu]->on_list) {
		list_add_tail_rcu(&cfs_rq->leaf_cfs_rq_list,
				  &(cfs_rq->tg->parent->cfs_rq[cpu]->leaf_cfs_rq_list));
		rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
		return true;
	}
	if (!cfs_rq->tg || !cfs_rq->tg->parent) {
		list_add_tail_rcu(&cfs_rq->leaf_cfs_rq_list, &rq->leaf_cfs_rq_list);
		rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
		return true;
	}
	// The parent comes later in this walk: keep the branch open after
	// this queue.
	list_add_rcu(&cfs_rq->leaf_cfs_rq_list, rq->tmp_alone_branch);
	rq->tmp_alone_branch = &cfs_rq->leaf_cfs_rq_list;
	return false;
}

static inline void assert_list_leaf_cfs_rq(rq *rq)
{
	WARN_ONCE(rq->tmp_alone_branch != &rq->leaf_cfs_rq_list,
		  "rq->tmp_alone_branch != &rq->leaf_cfs_rq_list");
}

static void propagate_entity_cfs_rq(sched_entity *se)
{
	cfs_rq *cfs_rq = cfs_rq_of(se);

	list_add_leaf_cfs_rq(cfs_rq);
	se = se->parent;
	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		update_load_avg(cfs_rq, se, UPDATE_TG);
		list_add_leaf_cfs_rq(cfs_rq);
	}
}

static void attach_entity_cfs_rq(sched_entity *se)
{
	cfs_rq *cfs_rq = cfs_rq_of(se);

	se->depth = se->parent ? se->parent->depth + 1 : 0;
	update_load_avg(cfs_rq, se, sched_feat(ATTACH_AGE_LOAD) ? 0 : SKIP_AGE_LOAD);
	attach_entity_load_avg(cfs_rq, se);
	update_tg_load_avg(cfs_rq);
	propagate_entity_cfs_rq(se);
}

static void detach_entity_cfs_rq(sched_entity *se)
{
	cfs_rq *cfs_rq = cfs_rq_of(se);

	update_load_avg(cfs_rq, se, 0);
	detach_entity_load_avg(cfs_rq, se);
	update_tg_load_avg(cfs_rq);
	propagate_entity_cfs_rq(se);
}

// ---- weights and group shares ----

static void reweight_entity(cfs_rq *cfs_rq, sched_entity *se, unsigned long weight)
{
	if (se->on_rq) {
		if (cfs_rq->curr == se)
			update_curr(cfs_rq);
		update_load_sub(&cfs_rq->load, se->load.weight);
	}
	dequeue_load_avg(cfs_rq, se);

	update_load_set(&se->load, weight);
	se->avg.load_avg = se_weight(se) * se->avg.load_sum / get_pelt_divider(&se->avg);

	enqueue_load_avg(cfs_rq, se);
	if (se->on_rq)
		update_load_add(&cfs_rq->load, se->load.weight);
}

void reweight_task(task_struct *p, int prio)
{
	sched_entity *se = &p->se;

	BUG_ON((unsigned int)prio >= (unsigned int)NICE_WIDTH);
	reweight_entity(cfs_rq_of(se), se, scale_load(prio_weight_table[prio]));
	se->load.inv_weight = prio_inverse_weight_table[prio];
}

// This CPU's part of the group's shares, by its part of the group load.
static long calc_group_shares(cfs_rq *cfs_rq)
{
	task_group *tg = cfs_rq->tg;
	long tg_weight, tg_shares, load, shares;

	tg_shares = (long)READ_ONCE(tg->shares);
	load = (long)scale_load_down(cfs_rq->load.weight);
	if (load < (long)cfs_rq->avg.load_avg)
		load = (long)cfs_rq->avg.load_avg;

	tg_weight = __atomic_load_n(&tg->load_avg, __ATOMIC_RELAXED);
	tg_weight -= (long)cfs_rq->tg_load_avg_contrib;
	tg_weight += load;

	shares = tg_shares * load;
	if (tg_weight)
		shares /= tg_weight;
	if (shares < MIN_SHARES)
		shares = MIN_SHARES;
	if (shares > tg_shares)
		shares = tg_shares;
	return shares;
}

static void update_cfs_group(sched_entity *se)
{
	cfs_rq *gcfs_rq = group_cfs_rq(se);
	long shares;

	if (!gcfs_rq)
		return;
	shares = calc_group_shares(gcfs_rq);
	if (unlikely(se->load.weight != (unsigned long)shares))
		reweight_entity(cfs_rq_of(se), se, (unsigned long)shares);
}

static inline void se_update_runnable(sched_entity *se)
{
	if (!entity_is_task(se))
		se->runnable_weight = se->my_q->h_nr_running;
}

// ---- placement, enqueue, dequeue ----

static void account_entity_enqueue(cfs_rq *cfs_rq, sched_entity *se)
{
	update_load_add(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_add(&se->group_node, &rq_of(cfs_rq)->cfs_tasks);
	cfs_rq->nr_running++;
}

static void account_entity_dequeue(cfs_rq *cfs_rq, sched_entity *se)
{
	update_load_sub(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_del_init(&se->group_node);
	cfs_rq->nr_running--;
}

void place_entity(cfs_rq *cfs_rq, sched_entity *se, int initial)
{
	u64 vruntime = cfs_rq->min_vruntime;

	// A new task starts one slice behind, so forking cannot buy time.
	if (initial && sched_feat(START_DEBIT))
		vruntime += sched_vslice(cfs_rq, se);

	// A sleeper gets bounded credit for the time it did not use.
	if (!initial) {
		unsigned long thresh = sysctl_sched_latency;

		if (sched_feat(GENTLE_FAIR_SLEEPERS))
			thresh >>= 1;
		vruntime -= thresh;
	}
	// Never backwards: a short sleep gains nothing.
	se->vruntime = max_vruntime(se->vruntime, vruntime);
}

void enqueue_entity(cfs_rq *cfs_rq, sched_entity *se, int flags)
{
	bool renorm = !(flags & ENQ_WAKEUP) || (flags & ENQ_MIGRATED);
	bool curr = cfs_rq->curr == se;

	// A relative vruntime becomes absolute again; the running entity
	// first, so that update_curr sees it absolute, others after it, so
	// they are placed against the current time.
	if (renorm && curr)
		se->vruntime += cfs_rq->min_vruntime;
	update_curr(cfs_rq);
	if (renorm && !curr)
		se->vruntime += cfs_rq->min_vruntime;

	update_load_avg(cfs_rq, se, UPDATE_TG | DO_ATTACH);
	se_update_runnable(se);
	update_cfs_group(se);
	account_entity_enqueue(cfs_rq, se);

	if (flags & ENQ_WAKEUP)
		place_entity(cfs_rq, se, 0);

	if (!curr)
		__enqueue_entity(cfs_rq, se);
	se->on_rq = 1;

	if (cfs_rq->nr_running == 1)
		list_add_leaf_cfs_rq(cfs_rq);
}

// Clears `se` as one kind of buddy up the hierarchy, stopping at the first
// queue where another entity holds that place.
static void clear_buddy(sched_entity *se, sched_entity *cfs_rq::*buddy)
{
	for_each_sched_entity(se) {
		auto *q = cfs_rq_of(se);
		if (q->*buddy != se)
			break;
		q->*buddy = nullptr;
	}
}

static void __clear_buddies_last(sched_entity *se)
{
	clear_buddy(se, &cfs_rq::last);
}

static void __clear_buddies_next(sched_entity *se)
{
	clear_buddy(se, &cfs_rq::next);
}

static void __clear_buddies_skip(sched_entity *se)
{
	clear_buddy(se, &cfs_rq::skip);
}

void clear_buddies(cfs_rq *cfs_rq, sched_entity *se)
{
	if (cfs_rq->last == se)
		__clear_buddies_last(se);
	if (cfs_rq->next == se)
		__clear_buddies_next(se);
	if (cfs_rq->skip == se)
		__clear_buddies_skip(se);
}

void dequeue_entity(cfs_rq *cfs_rq, sched_entity *se, int flags)
{
	update_curr(cfs_rq);
	update_load_avg(cfs_rq, se, UPDATE_TG);
	se_update_runnable(se);

	clear_buddies(cfs_rq, se);

	if (se != cfs_rq->curr)
		__dequeue_entity(cfs_rq, se);
	se->on_rq = 0;
	account_entity_dequeue(cfs_rq, se);

	// Leaving for another queue: travel relative. A sleeper keeps its
	// absolute value; placement bounds its credit at wake-up.
	if (!(flags & DEQ_SLEEP))
		se->vruntime -= cfs_rq->min_vruntime;

	update_cfs_group(se);

	// A save without a move puts the entity straight back: the lower
	// bound would only move to come back.
	if ((flags & (DEQ_SAVE | DEQ_MOVE)) != DEQ_SAVE)
		update_min_vruntime(cfs_rq);
}

// 1 when curr is more than the wake-up granularity (in se's virtual time)
// ahead of se, -1 when it is not ahead at all, else 0.
int wakeup_preempt_entity(sched_entity *curr, sched_entity *se)
{
	s64 gran, vdiff = (s64)(curr->vruntime - se->vruntime);

	if (vdiff <= 0)
		return -1;
	gran = (s64)calc_delta_fair(sysctl_sched_wakeup_granularity, se);
	if (vdiff > gran)
		return 1;
	return 0;
}

sched_entity *pick_next_entity(cfs_rq *cfs_rq, sched_entity *curr)
{
	sched_entity *left = __pick_first_entity(cfs_rq);
	sched_entity *se;

	if (!left || (curr && entity_before(curr, left)))
		left = curr;
	se = left;

	// Step over an entity that yielded, if the next one is not too far
	// ahead.
	if (cfs_rq->skip && cfs_rq->skip == se) {
		sched_entity *second;

		if (se == curr) {
			second = __pick_first_entity(cfs_rq);
		} else {
			second = __pick_next_entity(se);
			if (!second || (curr && entity_before(curr, second)))
				second = curr;
		}
		if (second && wakeup_preempt_entity(second, left) < 1)
			se = second;
	}

	if (cfs_rq->next && wakeup_preempt_entity(cfs_rq->next, left) < 1)
		se = cfs_rq->next;
	else if (cfs_rq->last && wakeup_preempt_entity(cfs_rq->last, left) < 1)
		se = cfs_rq->last;
	return se;
}

void set_next_entity(cfs_rq *cfs_rq, sched_entity *se)
{
	clear_buddies(cfs_rq, se);
	if (se->on_rq) {
		// The running entity is not in the tree.
		__dequeue_entity(cfs_rq, se);
		update_load_avg(cfs_rq, se, UPDATE_TG);
	}
	se->exec_start = rq_clock_task(rq_of(cfs_rq));
	cfs_rq->curr = se;
	se->prev_sum_exec_runtime = se->sum_exec_runtime;
}

void put_prev_entity(cfs_rq *cfs_rq, sched_entity *prev)
{
	if (prev->on_rq) {
		update_curr(cfs_rq);
		__enqueue_entity(cfs_rq, prev);
		update_load_avg(cfs_rq, prev, 0);
	}
	cfs_rq->curr = nullptr;
}

// ---- preemption ----

static void check_preempt_tick(cfs_rq *cfs_rq, sched_entity *curr)
{
	u64 ideal_runtime, delta_exec;
	sched_entity *se;
	s64 delta;

	ideal_runtime = sched_slice(cfs_rq, curr);
	delta_exec = curr->sum_exec_runtime - curr->prev_sum_exec_runtime;
	if (delta_exec > ideal_runtime) {
		resched_curr(rq_of(cfs_rq));
		// Its slice is used up: no buddy favour to come back.
		clear_buddies(cfs_rq, curr);
		return;
	}
	// Give it at least the minimum before comparing with the others.
	if (delta_exec < sysctl_sched_min_granularity)
		return;

	se = __pick_first_entity(cfs_rq);
	delta = (s64)(curr->vruntime - se->vruntime);
	if (delta < 0)
		return;
	if ((u64)delta > ideal_runtime)
		resched_curr(rq_of(cfs_rq));
}

static void entity_tick(cfs_rq *cfs_rq, sched_entity *curr, int queued)
{
	update_curr(cfs_rq);
	update_load_avg(cfs_rq, curr, UPDATE_TG);
	update_cfs_group(curr);

	if (queued) {
		resched_curr(rq_of(cfs_rq));
		return;
	}
	if (cfs_rq->nr_running > 1)
		check_preempt_tick(cfs_rq, curr);
}

static void task_tick_fair(rq *rq, task_struct *curr, int queued)
{
	sched_entity *se = &curr->se;

	for_each_sched_entity(se)
		entity_tick(cfs_rq_of(se), se, queued);
}

static void set_last_buddy(sched_entity *se)
{
	for_each_sched_entity(se) {
		if (WARN_ON_ONCE(!se->on_rq))
			return;
		if (se_is_idle(se))
			return;
		cfs_rq_of(se)->last = se;
	}
}

static void set_next_buddy(sched_entity *se)
{
	for_each_sched_entity(se) {
		if (WARN_ON_ONCE(!se->on_rq))
			return;
		if (se_is_idle(se))
			return;
		cfs_rq_of(se)->next = se;
	}
}

static void set_skip_buddy(sched_entity *se)
{
	for_each_sched_entity(se)
		cfs_rq_of(se)->skip = se;
}

static inline cfs_rq *is_same_group(sched_entity *se, sched_entity *pse)
{
	return se->cfs_rq == pse->cfs_rq ? se->cfs_rq : nullptr;
}

// Raises se and pse until they share a queue.
static void find_matching_se(sched_entity **se, sched_entity **pse)
{
	int se_depth = (*se)->depth, pse_depth = (*pse)->depth;

	while (se_depth > pse_depth) {
		se_depth--;
		*se = parent_entity(*se);
	}
	while (pse_depth > se_depth) {
		pse_depth--;
		*pse = parent_entity(*pse);
	}
	while (!is_same_group(*se, *pse)) {
		*se = parent_entity(*se);
		*pse = parent_entity(*pse);
	}
}

static void check_preempt_wakeup(rq *rq, task_struct *p, int wake_flags)
{
	task_struct *curr = rq->curr;
	sched_entity *se = &curr->se, *pse = &p->se;
	cfs_rq *cfs_rq = task_cfs_rq(curr);
	bool scale = cfs_rq->nr_running >= nr_latency_tasks;
	bool next_buddy_marked = false;
	int cse_is_idle, pse_is_idle;

	if (unlikely(se == pse))
		return;

	if (sched_feat(NEXT_BUDDY) && scale && !(wake_flags & WF_FORK)) {
		set_next_buddy(pse);
		next_buddy_marked = true;
	}

	// Already going: nothing to decide.
	if (test_tsk_need_resched(curr))
		return;

	if (unlikely(task_has_idle_policy(curr)) && likely(!task_has_idle_policy(p)))
		goto preempt;
	// Batch and idle tasks never preempt by waking.
	if (unlikely(p->policy != SCHED_NORMAL) || !sched_feat(WAKEUP_PREEMPTION))
		return;

	find_matching_se(&se, &pse);
	BUG_ON(!pse);

	cse_is_idle = se_is_idle(se);
	pse_is_idle = se_is_idle(pse);
	if (cse_is_idle && !pse_is_idle)
		goto preempt;
	if (cse_is_idle != pse_is_idle)
		return;

	update_curr(cfs_rq_of(se));
	if (wakeup_preempt_entity(se, pse) == 1) {
		if (!next_buddy_marked)
			set_next_buddy(pse);
		goto preempt;
	}
	return;

preempt:
	resched_curr(rq);
	// The preempted task gets first claim to come back, so that a burst
	// of wake-ups does not push it all the way back.
	if (unlikely(!se->on_rq || curr == rq->idle))
		return;
	if (sched_feat(LAST_BUDDY) && scale && entity_is_task(se))
		set_last_buddy(se);
}

// ---- pick ----

static inline bool sched_fair_runnable(rq *rq) { return rq->cfs.nr_running > 0; }

task_struct *pick_next_task_fair(rq *rq, task_struct *prev, rq_flags *rf)
{
	cfs_rq *cfs_rq = &rq->cfs;
	sched_entity *se;
	task_struct *p;
	int new_tasks;

again:
	if (!sched_fair_runnable(rq))
		goto idle;

	if (!prev || prev->sched_class != &fair_sched_class)
		goto simple;

	// prev is ours: walk down without putting anything back, then
	// switch only the levels that differ.
	do {
		sched_entity *curr = cfs_rq->curr;

		if (curr) {
			if (curr->on_rq)
				update_curr(cfs_rq);
			else
				curr = nullptr;
		}
		se = pick_next_entity(cfs_rq, curr);
		cfs_rq = group_cfs_rq(se);
	} while (cfs_rq);
	p = task_of(se);

	if (prev != p) {
		sched_entity *pse = &prev->se;

		while (!(cfs_rq = is_same_group(se, pse))) {
			int se_depth = se->depth;
			int pse_depth = pse->depth;

			if (se_depth <= pse_depth) {
				put_prev_entity(cfs_rq_of(pse), pse);
				pse = parent_entity(pse);
			}
			if (se_depth >= pse_depth) {
				set_next_entity(cfs_rq_of(se), se);
				se = parent_entity(se);
			}
		}
		put_prev_entity(cfs_rq, pse);
		set_next_entity(cfs_rq, se);
	}
	goto done;

simple:
	if (prev)
		put_prev_task(rq, prev);
	do {
		se = pick_next_entity(cfs_rq, nullptr);
		set_next_entity(cfs_rq, se);
		cfs_rq = group_cfs_rq(se);
	} while (cfs_rq);
	p = task_of(se);

done:
	// Most recently run first, for the balancer's cache-hot guess.
	list_move(&p->se.group_node, &rq->cfs_tasks);
	return p;

idle:
	if (!rf)
		return nullptr;
	new_tasks = newidle_balance(rq, rf);
	if (new_tasks < 0)
		return RETRY_TASK;
	if (new_tasks > 0)
		goto again;
	// A CPU that never idled (the sums are full) did not lose idle time:
	// the PELT clock must not claim it.
	{
		u32 util_sum = rq->cfs.avg.util_sum;
		util_sum += rq->avg_rt.util_sum;
		util_sum += rq->avg_dl.util_sum;
		if (util_sum >= (u32)((LOAD_AVG_MAX - 1024) * 1024 - LOAD_AVG_MAX))
			rq->lost_idle_time += rq_clock_task_mult(rq) - rq->clock_pelt;
	}
	return nullptr;
}

static task_struct *__pick_next_task_fair(rq *rq)
{
	return pick_next_task_fair(rq, nullptr, nullptr);
}

static task_struct *pick_task_fair(rq *rq)
{
	cfs_rq *cfs_rq = &rq->cfs;
	sched_entity *se;

	if (!cfs_rq->nr_running)
		return nullptr;
	do {
		sched_entity *curr = cfs_rq->curr;

		if (curr) {
			if (curr->on_rq)
				update_curr(cfs_rq);
			else
				curr = nullptr;
		}
		se = pick_next_entity(cfs_rq, curr);
		cfs_rq = group_cfs_rq(se);
	} while (cfs_rq);
	return task_of(se);
}

static void put_prev_task_fair(rq *rq, task_struct *prev)
{
	sched_entity *se = &prev->se;

	for_each_sched_entity(se)
		put_prev_entity(cfs_rq_of(se), se);
}

static void set_next_task_fair(rq *rq, task_struct *p, bool first)
{
	sched_entity *se = &p->se;

	if (task_on_rq_queued(p))
		list_move(&se->group_node, &rq->cfs_tasks);
	for_each_sched_entity(se)
		set_next_entity(cfs_rq_of(se), se);
}

static int balance_fair(rq *rq, task_struct *prev, rq_flags *rf)
{
	if (rq->nr_running)
		return 1;
	return newidle_balance(rq, rf) != 0;
}

// ---- task enqueue and dequeue ----

static void enqueue_task_fair(rq *rq, task_struct *p, int flags)
{
	sched_entity *se = &p->se;
	int idle_h_nr_running = task_has_idle_policy(p);
	cfs_rq *cfs_rq;

	util_est_enqueue(&rq->cfs, p);

	for_each_sched_entity(se) {
		if (se->on_rq)
			break;
		cfs_rq = cfs_rq_of(se);
		enqueue_entity(cfs_rq, se, flags);
		cfs_rq->h_nr_running++;
		cfs_rq->idle_h_nr_running += idle_h_nr_running;
		if (cfs_rq_is_idle(cfs_rq))
			idle_h_nr_running = 1;
		flags = ENQ_WAKEUP;
	}
	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		update_load_avg(cfs_rq, se, UPDATE_TG);
		se_update_runnable(se);
		update_cfs_group(se);
		cfs_rq->h_nr_running++;
		cfs_rq->idle_h_nr_running += idle_h_nr_running;
		if (cfs_rq_is_idle(cfs_rq))
			idle_h_nr_running = 1;
	}
	rq_nr_running_add(rq, 1);
	assert_list_leaf_cfs_rq(rq);
}

static void dequeue_task_fair(rq *rq, task_struct *p, int flags)
{
	sched_entity *se = &p->se;
	bool task_sleep = flags & DEQ_SLEEP;
	int idle_h_nr_running = task_has_idle_policy(p);
	bool was_sched_idle = sched_idle_rq(rq);
	cfs_rq *cfs_rq;

	util_est_dequeue(&rq->cfs, p);

	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		dequeue_entity(cfs_rq, se, flags);
		cfs_rq->h_nr_running--;
		cfs_rq->idle_h_nr_running -= idle_h_nr_running;
		if (cfs_rq_is_idle(cfs_rq))
			idle_h_nr_running = 1;

		if (cfs_rq->load.weight) {
			// The group still has work: let it keep the CPU for
			// the rest of its slice.
			se = parent_entity(se);
			if (task_sleep && se)
				set_next_buddy(se);
			break;
		}
		flags |= DEQ_SLEEP;
	}
	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		update_load_avg(cfs_rq, se, UPDATE_TG);
		se_update_runnable(se);
		update_cfs_group(se);
		cfs_rq->h_nr_running--;
		cfs_rq->idle_h_nr_running -= idle_h_nr_running;
		if (cfs_rq_is_idle(cfs_rq))
			idle_h_nr_running = 1;
	}
	rq_nr_running_sub(rq, 1);
	if (unlikely(!was_sched_idle && sched_idle_rq(rq)))
		rq->next_balance = get_jiffies();
	util_est_update(&rq->cfs, p, task_sleep);
}

// ---- yield, fork, class and group changes ----

static void yield_task_fair(rq *rq)
{
	task_struct *curr = rq->curr;
	cfs_rq *cfs_rq = task_cfs_rq(curr);
	sched_entity *se = &curr->se;

	if (unlikely(rq->nr_running == 1))
		return;
	clear_buddies(cfs_rq, se);
	if (curr->policy != SCHED_BATCH) {
		update_rq_clock(rq);
		update_curr(cfs_rq);
		// The schedule() that follows need not read the clock again.
		rq->clock_update_flags |= RQCF_SKIP_REQUESTED;
	}
	set_skip_buddy(se);
}

static bool yield_to_task_fair(rq *rq, task_struct *p)
{
	sched_entity *se = &p->se;

	if (!se->on_rq)
		return false;
	set_next_buddy(se);
	yield_task_fair(rq);
	return true;
}

static void migrate_task_rq_fair(task_struct *p, int new_cpu)
{
	sched_entity *se = &p->se;

	// A waking task's vruntime is still absolute: make it relative to
	// the queue it leaves.
	if (READ_ONCE(p->__state) == TASK_WAKING)
		se->vruntime -= READ_ONCE(cfs_rq_of(se)->min_vruntime);

	if (p->on_rq == TASK_ON_RQ_MIGRATING)
		detach_entity_cfs_rq(se);
	else
		remove_entity_load_avg(se);

	// Attached afresh on the new CPU, and no longer cache hot.
	se->avg.last_update_time = 0;
	se->exec_start = 0;
}

static void task_dead_fair(task_struct *p)
{
	remove_entity_load_avg(&p->se);
}

static void task_fork_fair(task_struct *p)
{
	sched_entity *se = &p->se, *curr;
	struct rq *rq = this_rq();
	cfs_rq *cfs_rq;
	unsigned long flags;

	flags = _raw_spin_rq_lock_irqsave(rq);
	update_rq_clock(rq);

	// The forking task is the one running here.
	cfs_rq = task_cfs_rq(rq->curr);
	curr = cfs_rq->curr;
	if (curr) {
		update_curr(cfs_rq);
		se->vruntime = curr->vruntime;
	}
	place_entity(cfs_rq, se, 1);

	if (sysctl_sched_child_runs_first && curr && entity_before(curr, se)) {
		swap(curr->vruntime, se->vruntime);
		resched_curr(rq);
	}
	// The child is queued on a CPU chosen later: relative until then.
	se->vruntime -= cfs_rq->min_vruntime;
	raw_spin_rq_unlock_irqrestore(rq, flags);
}

// Whether p's vruntime is already relative to its queue.
static bool vruntime_normalized(task_struct *p)
{
	sched_entity *se = &p->se;

	// Queued (or being moved): the dequeue without DEQ_SLEEP did it.
	if (p->on_rq)
		return true;
	// A forked child not yet woken, or a wake-up queued on another CPU.
	if (!se->sum_exec_runtime ||
	    (READ_ONCE(p->__state) == TASK_WAKING && p->sched_remote_wakeup))
		return true;
	return false;
}

static void detach_task_cfs_rq(task_struct *p)
{
	sched_entity *se = &p->se;
	cfs_rq *cfs_rq = cfs_rq_of(se);

	if (!vruntime_normalized(p)) {
		place_entity(cfs_rq, se, 0);
		se->vruntime -= cfs_rq->min_vruntime;
	}
	detach_entity_cfs_rq(se);
}

static void attach_task_cfs_rq(task_struct *p)
{
	sched_entity *se = &p->se;
	cfs_rq *cfs_rq = cfs_rq_of(se);

	attach_entity_cfs_rq(se);
	if (!vruntime_normalized(p))
		se->vruntime += cfs_rq->min_vruntime;
}

static void switched_from_fair(rq *rq, task_struct *p)
{
	detach_task_cfs_rq(p);
}

static void switched_to_fair(rq *rq, task_struct *p)
{
	attach_task_cfs_rq(p);
	if (task_on_rq_queued(p)) {
		if (task_current(rq, p))
			resched_curr(rq);
		else
			check_preempt_curr(rq, p, 0);
	}
}

static void prio_changed_fair(rq *rq, task_struct *p, int oldprio)
{
	if (!task_on_rq_queued(p))
		return;
	if (rq->cfs.nr_running == 1)
		return;
	if (task_current(rq, p)) {
		if (p->prio > oldprio)
			resched_curr(rq);
	} else {
		check_preempt_curr(rq, p, 0);
	}
}

static unsigned int get_rr_interval_fair(rq *rq, task_struct *task)
{
	sched_entity *se = &task->se;

	if (!rq->cfs.load.weight)
		return 0;
	return (unsigned int)(sched_slice(cfs_rq_of(se), se) / (1000000000ULL / HZ));
}

// Points p's entity at its group's queue and entity for its CPU.
static void set_task_rq_pointers(task_struct *p)
{
	task_group *tg = p->sched_task_group;
	unsigned int cpu = task_cpu(p);
	cfs_rq *next;

	if (!tg || !tg->cfs_rq)
		return;
	next = tg->cfs_rq[cpu];
	set_task_rq_fair(&p->se, p->se.cfs_rq, next);
	p->se.cfs_rq = next;
	p->se.parent = tg->se ? tg->se[cpu] : nullptr;
}

static void task_change_group_fair(task_struct *p, int type)
{
	switch (type) {
	case 0: // set, at fork
		set_task_rq_pointers(p);
		p->se.depth = p->se.parent ? p->se.parent->depth + 1 : 0;
		break;
	case 1: // move
		detach_task_cfs_rq(p);
		set_task_rq_pointers(p);
		p->se.avg.last_update_time = 0;
		attach_task_cfs_rq(p);
		break;
	default:
		break;
	}
}

static void rq_online_fair(rq *rq)
{
	update_sysctl();
}

static void rq_offline_fair(rq *rq)
{
	update_sysctl();
}

void update_sysctl()
{
	update_sysctl_for(num_online_cpus());
}

void sched_init_granularity()
{
	update_sysctl();
}

void init_cfs_rq(cfs_rq *cfs_rq)
{
	cfs_rq->tasks_timeline = RB_ROOT_CACHED;
	cfs_rq->min_vruntime = CFS_MIN_VRUNTIME_INIT;
	spin_lock_init(&cfs_rq->removed.lock);
}

void init_sched_fair_class()
{
	init_sched_fair_balance();
}

constinit const sched_class fair_sched_class = {
	.uclamp_enabled = 1,
	.enqueue_task = enqueue_task_fair,
	.dequeue_task = dequeue_task_fair,
	.yield_task = yield_task_fair,
	.yield_to_task = yield_to_task_fair,
	.check_preempt_curr = check_preempt_wakeup,
	.pick_next_task = __pick_next_task_fair,
	.put_prev_task = put_prev_task_fair,
	.set_next_task = set_next_task_fair,
	.balance = balance_fair,
	.select_task_rq = select_task_rq_fair,
	.pick_task = pick_task_fair,
	.migrate_task_rq = migrate_task_rq_fair,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = rq_online_fair,
	.rq_offline = rq_offline_fair,
	.find_lock_rq = nullptr,
	.task_tick = task_tick_fair,
	.task_fork = task_fork_fair,
	.task_dead = task_dead_fair,
	.switched_from = switched_from_fair,
	.switched_to = switched_to_fair,
	.prio_changed = prio_changed_fair,
	.get_rr_interval = get_rr_interval_fair,
	.update_curr = update_curr_fair,
	.task_change_group = task_change_group_fair,
};

} // namespace zorka
