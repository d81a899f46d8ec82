// The fair class: weight tables, weighted time, tunables and the period;
// the timeline across the virtual-time wrap, placement, buddies and
// preemption; and the class driven through its table on a simulated CPU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "host_test.h"

#include "kernel/sched/fair.h"

using namespace zorka;

// The few core services the class calls, for one simulated CPU whose task
// clock the test drives.
namespace zorka {
task_group root_task_group;
rq runqueues;
static int resched_requests;
u64 rq_clock_task(rq *rq) { return rq->clock_task; }
u64 rq_clock_task_mult(rq *rq) { return rq->clock_task_mult; }
void update_rq_clock(rq *) {}
void resched_curr(rq *rq) { resched_requests++; }
// One simulated CPU: placement keeps the task where it was.
int select_task_rq_fair(task_struct *, int prev_cpu, int) { return prev_cpu; }
void set_cpus_allowed_common(task_struct *, const cpumask_t *, u32) {}
void rq_nr_running_add(rq *rq, unsigned int count) { rq->nr_running += count; }
void rq_nr_running_sub(rq *rq, unsigned int count) { rq->nr_running -= count; }
void check_preempt_curr(rq *rq, task_struct *p, int flags)
{
	fair_sched_class.check_preempt_curr(rq, p, flags);
}
void raw_spin_rq_lock_nested(rq *rq, int) { spin_lock(&rq->__lock); }
void raw_spin_rq_unlock(rq *rq) { spin_unlock(&rq->__lock); }
unsigned long _raw_spin_rq_lock_irqsave(rq *rq)
{
	spin_lock(&rq->__lock);
	return 0;
}
// One CPU: there is nowhere to pull from.
int newidle_balance(rq *, rq_flags *) { return 0; }
void init_sched_fair_balance() {}
} // namespace zorka

namespace {

TEST(fair_weights, neighbouring_nice_levels_differ_by_a_quarter)
{
	EXPECT_EQ(prio_weight_table[20], 1024u);
	for (int i = 0; i < NICE_WIDTH; i++) {
		// Each step is 1.25x, and the inverse table is 2^32 / weight.
		double expect = 1024 * std::pow(1.25, 20 - i);
		EXPECT_NEAR(prio_weight_table[i], expect, expect * 0.04) << i;
		EXPECT_NEAR((double)prio_inverse_weight_table[i],
			    4294967296.0 / prio_weight_table[i], 1.0) << i;
	}
}

TEST(fair_weights, unscaled_and_inverse_weights)
{
	EXPECT_EQ(scale_load_down(NICE_0_LOAD), 1024u);
	EXPECT_EQ(scale_load_down(0), 0u);
	EXPECT_EQ(scale_load_down(1), 2u);
	EXPECT_EQ(scale_load_down(1500), 2u);
	EXPECT_EQ(scale_load_down(3072), 3u);
	EXPECT_EQ(inverse_weight_of(0), 0xffffffffu);
	EXPECT_EQ(inverse_weight_of(NICE_0_LOAD), 0xffffffffu / 1024);
	EXPECT_EQ(inverse_weight_of(scale_load(0xffffffffUL)), 1u);
	EXPECT_EQ(inverse_weight_of(scale_load(3)), 1431655765u);
}

TEST(fair_weights, calc_delta_is_delta_times_ratio)
{
	std::mt19937_64 rng(5);
	for (int i = 0; i < 5000; i++) {
		u64 delta = rng() % (1ULL << (rng() % 40));
		unsigned long w = scale_load(prio_weight_table[rng() % NICE_WIDTH]);
		// Queue weights from one task to a crowd of heavy ones.
		unsigned long lw = scale_load(prio_weight_table[rng() % NICE_WIDTH]) *
				   (1 + rng() % 64);
		u32 inv = 0;
		u64 got = __calc_delta(delta, w, lw, &inv);
		EXPECT_EQ(inv, inverse_weight_of(lw));
		long double exact = (long double)delta * scale_load_down(w) / scale_load_down(lw);
		// The inverse is truncated: a relative error of one part in the
		// unscaled queue weight, plus rounding down.
		long double tol = exact * ((scale_load_down(lw) + 1) / 4294967295.0L) + 2;
		EXPECT_NEAR((double)got, (double)exact, (double)tol)
			<< delta << " " << w << " " << lw;
		EXPECT_LE(got, exact + 1);
	}
	// A cached inverse is used as given.
	u32 inv = 7;
	EXPECT_EQ(__calc_delta(1ULL << 32, NICE_0_LOAD, NICE_0_LOAD, &inv), 1024u * 7);
}

TEST(fair_weights, calc_delta_keeps_huge_weights_in_range)
{
	// A weight above 2^32 unscaled forces both factor shifts.
	u32 inv = 0;
	u64 got = __calc_delta(1000000, scale_load(1ULL << 36), NICE_0_LOAD, &inv);
	double exact = 1000000.0 * (1ULL << 26);
	EXPECT_NEAR((double)got, exact, exact * 1e-6);
	// A queue weight beyond 2^32 unscaled saturates the inverse at 1.
	inv = 0;
	__calc_delta(1, NICE_0_LOAD, scale_load(1ULL << 33), &inv);
	EXPECT_EQ(inv, 1u);
}

struct tunables_saved {
	u32 v[8] = {sysctl_sched_latency, sysctl_sched_min_granularity,
		    sysctl_sched_wakeup_granularity, sysctl_sched_tunable_scaling,
		    normalized_sysctl_sched_latency, normalized_sysctl_sched_min_granularity,
		    normalized_sysctl_sched_wakeup_granularity, nr_latency_tasks};
	~tunables_saved()
	{
		sysctl_sched_latency = v[0];
		sysctl_sched_min_granularity = v[1];
		sysctl_sched_wakeup_granularity = v[2];
		sysctl_sched_tunable_scaling = v[3];
		normalized_sysctl_sched_latency = v[4];
		normalized_sysctl_sched_min_granularity = v[5];
		normalized_sysctl_sched_wakeup_granularity = v[6];
		nr_latency_tasks = v[7];
	}
};

TEST(fair_tunables, factor_by_mode_and_cpu_count)
{
	struct {
		unsigned mode, cpus, factor;
	} cases[] = {
		{SCHED_TUNABLESCALING_NONE, 1, 1},   {SCHED_TUNABLESCALING_NONE, 32, 1},
		{SCHED_TUNABLESCALING_LOG, 0, 0},    {SCHED_TUNABLESCALING_LOG, 1, 1},
		{SCHED_TUNABLESCALING_LOG, 2, 2},    {SCHED_TUNABLESCALING_LOG, 3, 2},
		{SCHED_TUNABLESCALING_LOG, 4, 3},    {SCHED_TUNABLESCALING_LOG, 7, 3},
		{SCHED_TUNABLESCALING_LOG, 8, 4},    {SCHED_TUNABLESCALING_LOG, 32, 4},
		{SCHED_TUNABLESCALING_LINEAR, 4, 4}, {SCHED_TUNABLESCALING_LINEAR, 32, 8},
	};
	for (auto &c : cases)
		EXPECT_EQ(sched_tunable_factor(c.mode, c.cpus), c.factor) << c.mode << " " << c.cpus;
}

TEST(fair_tunables, effective_values_and_period)
{
	tunables_saved saved;
	update_sysctl_for(4);
	EXPECT_EQ(sysctl_sched_latency, 18000000u);
	EXPECT_EQ(sysctl_sched_min_granularity, 2250000u);
	EXPECT_EQ(sysctl_sched_wakeup_granularity, 3000000u);
	update_sysctl_for(1);
	EXPECT_EQ(sysctl_sched_latency, 6000000u);
	EXPECT_EQ(sysctl_sched_min_granularity, 750000u);
	EXPECT_EQ(sysctl_sched_wakeup_granularity, 1000000u);

	update_sysctl_for(8);
	EXPECT_EQ(__sched_period(1), 24000000u);
	EXPECT_EQ(__sched_period(8), 24000000u);
	EXPECT_EQ(__sched_period(9), 27000000u);

	// An administrator writes an effective latency: the base follows it
	// and the latency task count is rounded up.
	sysctl_sched_latency = 10000000;
	sched_update_scaling_for(8);
	EXPECT_EQ(normalized_sysctl_sched_latency, 2500000u);
	EXPECT_EQ(nr_latency_tasks, 4u);
	update_sysctl_for(1);
	EXPECT_EQ(sysctl_sched_latency, 2500000u);
}

// ---- the class on one simulated CPU ----

constexpr u64 MS = 1000000;
constexpr u64 VMIN0 = 18446744073708503040ULL; // 2^64 - 2^20

struct cpu_sim {
	rq *rq = &runqueues;
	std::vector<std::unique_ptr<task_struct>> tasks;
	tunables_saved saved;
	rq_flags rf{};

	cpu_sim()
	{
		::memset((void *)rq, 0, sizeof(*rq));
		init_cfs_rq(&rq->cfs);
		rq->cfs.rq = rq;
		rq->cfs.tg = &root_task_group;
		INIT_LIST_HEAD(&rq->leaf_cfs_rq_list);
		rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
		INIT_LIST_HEAD(&rq->cfs_tasks);
		rq->cpu_capacity_orig = 1024;
		advance(1 << 30);
		resched_requests = 0;
		update_sysctl_for(1);
	}

	task_struct *new_task(int nice, unsigned policy = SCHED_NORMAL)
	{
		tasks.push_back(std::make_unique<task_struct>());
		task_struct *p = tasks.back().get();
		p->policy = policy;
		p->static_prio = p->prio = NICE_TO_PRIO(nice);
		p->sched_class = &fair_sched_class;
		if (policy == SCHED_IDLE) {
			p->se.load = {scale_load(WEIGHT_IDLEPRIO), WMULT_IDLEPRIO};
		} else {
			p->se.load = {scale_load(prio_weight_table[nice + 20]),
				      prio_inverse_weight_table[nice + 20]};
		}
		INIT_LIST_HEAD(&p->se.group_node);
		RB_CLEAR_NODE(&p->se.run_node);
		p->se.cfs_rq = &rq->cfs;
		init_entity_runnable_average(&p->se);
		return p;
	}

	void advance(u64 ns)
	{
		rq->clock += ns;
		rq->clock_task += ns;
		rq->clock_task_mult += ns;
		rq->clock_pelt += ns;
	}

	// A new task's first enqueue: its vruntime is relative (0).
	void start(task_struct *p)
	{
		fair_sched_class.enqueue_task(rq, p, 0);
		p->on_rq = TASK_ON_RQ_QUEUED;
	}

	void schedule()
	{
		task_struct *prev = rq->curr;
		rq->curr = pick_next_task_fair(rq, prev, &rf);
		resched_requests = 0;
	}

	// Runs for `ns` in ticks of `tick`, switching when asked; calls
	// on_switch(prev, next, ran) at each change of task.
	template <typename F>
	void run(u64 ns, u64 tick, F on_switch)
	{
		u64 since = 0;
		for (u64 t = 0; t < ns; t += tick) {
			advance(tick);
			since += tick;
			fair_sched_class.task_tick(rq, rq->curr, 0);
			if (resched_requests) {
				task_struct *prev = rq->curr;
				schedule();
				if (rq->curr != prev) {
					on_switch(prev, rq->curr, since);
					since = 0;
				}
			}
		}
	}
	void run(u64 ns, u64 tick)
	{
		run(ns, tick, [](task_struct *, task_struct *, u64) {});
	}
};

TEST(fair_class, nice_0_and_nice_5_share_by_weight_across_the_wrap)
{
	cpu_sim cpu;
	task_struct *a = cpu.new_task(0), *b = cpu.new_task(5);
	EXPECT_EQ(cpu.rq->cfs.min_vruntime, VMIN0);
	cpu.start(a);
	cpu.start(b);
	cpu.schedule();
	// The 4 ms tick of the kernel, ten seconds: virtual time wraps
	// within the first millisecond.
	cpu.run(10000 * MS, 4 * MS);
	EXPECT_LT(cpu.rq->cfs.min_vruntime, VMIN0);
	double ratio = (double)a->se.sum_exec_runtime / (double)b->se.sum_exec_runtime;
	EXPECT_NEAR(ratio, 1024.0 / 335, 1024.0 / 335 * 0.02);
	EXPECT_NEAR((double)(a->se.sum_exec_runtime + b->se.sum_exec_runtime), 10000.0 * MS, 4.0 * MS);
}

TEST(fair_class, equal_tasks_alternate_at_the_slice)
{
	// With a fine tick the switch comes at the first tick that reaches
	// the slice (past it, or the other task is a whole slice behind in
	// virtual time): latency 6 ms over two tasks; with the factor of 4
	// CPUs, 9 ms.
	for (unsigned cpus : {1u, 4u}) {
		cpu_sim cpu;
		update_sysctl_for(cpus);
		u64 slice = sysctl_sched_latency / 2;
		task_struct *a = cpu.new_task(0), *b = cpu.new_task(0);
		cpu.start(a);
		cpu.start(b);
		cpu.schedule();
		int switches = 0;
		cpu.run(1000 * MS, 100000, [&](task_struct *prev, task_struct *next, u64 ran) {
			EXPECT_NE(prev, next);
			if (switches++ > 0) {
				EXPECT_GE(ran, slice) << cpus;
				EXPECT_LE(ran, slice + 100000) << cpus;
			}
		});
		EXPECT_GT(switches, (int)(1000 * MS / (slice + 100000)) - 2);
		EXPECT_NEAR((double)a->se.sum_exec_runtime, (double)b->se.sum_exec_runtime,
			    (double)(slice + 100000));
	}
}

TEST(fair_class, slice_and_period_by_weight_and_count)
{
	cpu_sim cpu;
	update_sysctl_for(8);
	std::vector<task_struct *> t;
	for (int i = 0; i < 9; i++) {
		t.push_back(cpu.new_task(0));
		cpu.start(t.back());
	}
	// Nine tasks: the period stretches to 9 x 3 ms; eight fit in 24 ms.
	EXPECT_EQ(sched_slice(&cpu.rq->cfs, &t[0]->se), 3 * MS);
	fair_sched_class.dequeue_task(cpu.rq, t[8], DEQ_SLEEP);
	EXPECT_EQ(sched_slice(&cpu.rq->cfs, &t[0]->se), 3 * MS);
	// A not-yet-queued entity is counted in (9 again).
	EXPECT_EQ(sched_slice(&cpu.rq->cfs, &t[8]->se), 3 * MS);

	cpu_sim two;
	task_struct *a = two.new_task(0), *b = two.new_task(5);
	two.start(a);
	two.start(b);
	EXPECT_NEAR((double)sched_slice(&two.rq->cfs, &a->se), 6.0 * MS * 1024 / 1359, 10);
	// The minimum granularity bounds the light one from below.
	task_struct *c = two.new_task(19);
	two.start(c);
	EXPECT_EQ(sched_slice(&two.rq->cfs, &c->se), (u64)sysctl_sched_min_granularity);
	EXPECT_EQ(fair_sched_class.get_rr_interval(two.rq, a), (unsigned)(sched_slice(&two.rq->cfs, &a->se) / 4000000));

	cpu_sim empty;
	EXPECT_EQ(fair_sched_class.get_rr_interval(empty.rq, empty.new_task(0)), 0u);
}

TEST(fair_class, timeline_orders_by_signed_difference_across_the_wrap)
{
	cpu_sim cpu;
	cfs_rq *q = &cpu.rq->cfs;
	// Keys on both sides of 2^64, inserted in scrambled order; two equal
	// keys keep their arrival order.
	const u64 keys[] = {VMIN0 + 5, VMIN0 + (1ULL << 21), VMIN0 - 7, VMIN0 + (1ULL << 20),
			    VMIN0 + 5, 3ULL << 20, VMIN0};
	std::vector<task_struct *> t;
	for (u64 k : keys) {
		t.push_back(cpu.new_task(0));
		t.back()->se.vruntime = k;
		__enqueue_entity(q, &t.back()->se);
	}
	std::vector<task_struct *> expect = {t[2], t[6], t[0], t[4], t[3], t[1], t[5]};
	std::vector<task_struct *> got;
	for (rb_node *n = rb_first(&q->tasks_timeline.rb_root); n; n = rb_next(n))
		got.push_back(container_of(rb_entry(n, sched_entity, run_node), task_struct, se));
	EXPECT_EQ(got, expect);
	EXPECT_EQ(__pick_first_entity(q), &t[2]->se);
	EXPECT_EQ(__pick_last_entity(q), &t[5]->se);
	__dequeue_entity(q, &t[2]->se);
	EXPECT_EQ(__pick_first_entity(q), &t[6]->se);
}

TEST(fair_class, placement_of_new_and_waking_tasks)
{
	cpu_sim cpu;
	task_struct *a = cpu.new_task(0), *b = cpu.new_task(0);
	cpu.start(a);
	cpu.schedule();
	cpu.run(50 * MS, MS);
	u64 vmin = cpu.rq->cfs.min_vruntime;

	// A child forked by the running task: one virtual slice after
	// min_vruntime (two tasks: half of 6 ms), carried relative.
	task_struct *child = cpu.new_task(0);
	fair_sched_class.task_fork(child);
	// (The inverse weights truncate: a few ns below.)
	EXPECT_NEAR((double)child->se.vruntime, 3.0 * MS, 10);
	EXPECT_EQ(resched_requests, 0);

	// A nice-5 child's slice in its own virtual time is the same real
	// slice scaled up by 1024/335.
	task_struct *light = cpu.new_task(5);
	fair_sched_class.task_fork(light);
	u64 real = 6 * MS * 335 / (1024 + 335);
	EXPECT_NEAR((double)light->se.vruntime, real * 1024.0 / 335, 50);

	// Child runs first: the parent is before the child, so they swap.
	sysctl_sched_child_runs_first = 1;
	task_struct *first = cpu.new_task(0);
	u64 parent_v = a->se.vruntime;
	fair_sched_class.task_fork(first);
	sysctl_sched_child_runs_first = 0;
	EXPECT_EQ(first->se.vruntime + cpu.rq->cfs.min_vruntime, parent_v);
	EXPECT_NEAR((double)(a->se.vruntime - vmin), 3.0 * MS, 10);
	EXPECT_EQ(resched_requests, 1);
	a->se.vruntime = parent_v;

	// A long sleeper wakes half a latency before min_vruntime; a short
	// one keeps its own, later, vruntime.
	b->se.vruntime = vmin - 1000 * MS;
	fair_sched_class.enqueue_task(cpu.rq, b, ENQ_WAKEUP);
	EXPECT_EQ(b->se.vruntime, cpu.rq->cfs.min_vruntime - 3 * MS);
	fair_sched_class.dequeue_task(cpu.rq, b, DEQ_SLEEP);
	u64 own = cpu.rq->cfs.min_vruntime - MS;
	b->se.vruntime = own;
	fair_sched_class.enqueue_task(cpu.rq, b, ENQ_WAKEUP);
	EXPECT_EQ(b->se.vruntime, own);
}

TEST(fair_class, wakeup_preemption_needs_the_granularity_in_the_wakers_time)
{
	struct {
		int waker_nice;
		s64 lead; // running task's vruntime minus the waker's
		bool preempt;
	} cases[] = {
		{0, -1, false},
		{0, 1 * (s64)MS, false},
		{0, 1 * (s64)MS + 1, true},
		// A heavier waker's granularity is smaller in its virtual time.
		{-5, 1 * (s64)MS * 1024 / 3121 + 1, true},
		{-5, 1 * (s64)MS * 1024 / 3121 - 1000, false},
		// A lighter one needs a larger lead.
		{5, 2 * (s64)MS, false},
		{5, 4 * (s64)MS, true},
	};
	for (auto &c : cases) {
		cpu_sim cpu;
		task_struct *curr = cpu.new_task(0), *p = cpu.new_task(c.waker_nice);
		cpu.start(curr);
		cpu.schedule();
		p->se.vruntime = curr->se.vruntime - c.lead;
		fair_sched_class.enqueue_task(cpu.rq, p, ENQ_WAKEUP | ENQ_MIGRATED);
		p->se.vruntime = curr->se.vruntime - c.lead;
		resched_requests = 0;
		fair_sched_class.check_preempt_curr(cpu.rq, p, WF_TTWU);
		EXPECT_EQ(resched_requests == 1, c.preempt) << c.waker_nice << " " << c.lead;
		// A preempting waker is the next buddy and wins the pick.
		if (c.preempt) {
			EXPECT_EQ(cpu.rq->cfs.next, &p->se);
			cpu.schedule();
			EXPECT_EQ(cpu.rq->curr, p);
		}
	}
}

TEST(fair_class, policies_decide_before_virtual_time)
{
	// A batch or idle waker never preempts; a running idle-policy task
	// yields to any other.
	struct {
		unsigned curr_policy, waker_policy;
		bool preempt;
	} cases[] = {
		{SCHED_NORMAL, SCHED_BATCH, false},
		{SCHED_NORMAL, SCHED_IDLE, false},
		{SCHED_BATCH, SCHED_IDLE, false},
		{SCHED_IDLE, SCHED_BATCH, true},
		{SCHED_IDLE, SCHED_NORMAL, true},
	};
	for (auto &c : cases) {
		cpu_sim cpu;
		task_struct *curr = cpu.new_task(0, c.curr_policy);
		task_struct *p = cpu.new_task(0, c.waker_policy);
		cpu.start(curr);
		cpu.schedule();
		// The waker is far behind: only policy can stop it.
		fair_sched_class.enqueue_task(cpu.rq, p, 0);
		p->se.vruntime = curr->se.vruntime - 100 * MS;
		fair_sched_class.check_preempt_curr(cpu.rq, p, WF_TTWU);
		EXPECT_EQ(resched_requests == 1, c.preempt) << c.curr_policy << " " << c.waker_policy;
	}
}

TEST(fair_class, buddies_win_only_within_the_granularity)
{
	cpu_sim cpu;
	cfs_rq *q = &cpu.rq->cfs;
	task_struct *a = cpu.new_task(0), *b = cpu.new_task(0), *c = cpu.new_task(0);
	for (task_struct *p : {a, b, c})
		cpu.start(p);
	a->se.vruntime = q->min_vruntime;
	b->se.vruntime = q->min_vruntime + MS / 2;
	c->se.vruntime = q->min_vruntime + 2 * MS;
	// Re-sort after setting the keys by hand.
	for (task_struct *p : {a, b, c}) {
		__dequeue_entity(q, &p->se);
		__enqueue_entity(q, &p->se);
	}
	EXPECT_EQ(pick_next_entity(q, nullptr), &a->se);

	q->next = &b->se;
	EXPECT_EQ(pick_next_entity(q, nullptr), &b->se);
	q->next = &c->se; // 2 ms behind: more than the 1 ms granularity
	EXPECT_EQ(pick_next_entity(q, nullptr), &a->se);
	q->next = nullptr;
	q->last = &b->se;
	EXPECT_EQ(pick_next_entity(q, nullptr), &b->se);
	q->last = nullptr;

	// The skip buddy is stepped over for the next in line.
	q->skip = &a->se;
	EXPECT_EQ(pick_next_entity(q, nullptr), &b->se);
	// ... but not when that one is too far behind.
	b->se.vruntime = q->min_vruntime + 2 * MS;
	EXPECT_EQ(pick_next_entity(q, nullptr), &a->se);

	// Clearing walks every buddy that points at the entity.
	q->next = q->last = q->skip = &a->se;
	clear_buddies(q, &a->se);
	EXPECT_EQ(q->next, nullptr);
	EXPECT_EQ(q->last, nullptr);
	EXPECT_EQ(q->skip, nullptr);
}

TEST(fair_class, yield_hands_over_and_a_lone_task_keeps_the_cpu)
{
	cpu_sim cpu;
	task_struct *a = cpu.new_task(0);
	cpu.start(a);
	cpu.schedule();
	fair_sched_class.yield_task(cpu.rq);
	EXPECT_EQ(cpu.rq->cfs.skip, nullptr);
	// A lone task is never preempted by the tick.
	cpu.run(100 * MS, MS);
	EXPECT_EQ(resched_requests, 0);

	task_struct *b = cpu.new_task(0);
	cpu.start(b);
	cpu.schedule();
	task_struct *running = cpu.rq->curr;
	fair_sched_class.yield_task(cpu.rq);
	EXPECT_EQ(cpu.rq->cfs.skip, &running->se);
	cpu.schedule();
	EXPECT_NE(cpu.rq->curr, running);
}

TEST(fair_class, reweight_changes_the_share)
{
	cpu_sim cpu;
	task_struct *a = cpu.new_task(0), *b = cpu.new_task(0);
	cpu.start(a);
	cpu.start(b);
	cpu.schedule();
	reweight_task(b, 25); // nice 5
	EXPECT_EQ(cpu.rq->cfs.load.weight, scale_load(1024 + 335));
	EXPECT_EQ(b->se.load.inv_weight, prio_inverse_weight_table[25]);
	cpu.run(5000 * MS, 4 * MS);
	double ratio = (double)a->se.sum_exec_runtime / (double)b->se.sum_exec_runtime;
	EXPECT_NEAR(ratio, 1024.0 / 335, 0.1);
}

TEST(fair_class, sleeping_and_waking_keep_the_counts_and_load)
{
	cpu_sim cpu;
	task_struct *a = cpu.new_task(0), *b = cpu.new_task(0);
	cpu.start(a);
	cpu.start(b);
	cpu.schedule();
	EXPECT_EQ(cpu.rq->nr_running, 2u);
	EXPECT_EQ(cpu.rq->cfs.h_nr_running, 2u);
	cpu.run(200 * MS, 4 * MS);
	// The running task sleeps; the other runs alone.
	task_struct *sleeper = cpu.rq->curr;
	fair_sched_class.dequeue_task(cpu.rq, sleeper, DEQ_SLEEP);
	sleeper->on_rq = 0;
	cpu.schedule();
	EXPECT_NE(cpu.rq->curr, sleeper);
	EXPECT_EQ(cpu.rq->cfs.load.weight, NICE_0_LOAD);
	EXPECT_EQ(cpu.rq->nr_running, 1u);
	cpu.run(500 * MS, 4 * MS);
	// Its load decayed while it slept (after an update); the runner's is
	// near full.
	task_struct *runner = cpu.rq->curr;
	EXPECT_GT(runner->se.avg.util_avg, 900u);
	fair_sched_class.enqueue_task(cpu.rq, sleeper, ENQ_WAKEUP);
	sleeper->on_rq = TASK_ON_RQ_QUEUED;
	EXPECT_LT(sleeper->se.avg.util_avg, 600u);
	EXPECT_EQ(cpu.rq->cfs.h_nr_running, 2u);
	// And the util estimate remembers what it ran at before sleeping.
	EXPECT_GT(sleeper->se.avg.util_est.ewma, 0u);
}

TEST(fair_load, new_task_gets_half_the_spare_capacity)
{
	cpu_sim cpu;
	// An empty CPU: half its capacity.
	task_struct *a = cpu.new_task(0);
	post_init_entity_util_avg(a);
	EXPECT_EQ(a->se.avg.util_avg, 512u);
	EXPECT_EQ(a->se.avg.runnable_avg, 512u);
	EXPECT_EQ(cpu.rq->cfs.avg.util_avg, 512u);
	// A CPU already over its capacity gives nothing.
	cpu.rq->cfs.avg.util_avg = 1100;
	task_struct *b = cpu.new_task(0);
	post_init_entity_util_avg(b);
	EXPECT_EQ(b->se.avg.util_avg, 0u);
}

TEST(fair_load, estimate_rises_at_once_and_falls_by_quarters)
{
	cpu_sim cpu;
	task_struct *p = cpu.new_task(0);
	cpu.start(p);
	auto sleep_at = [&](unsigned long util) {
		p->se.avg.util_avg = util;
		p->se.avg.util_est.enqueued &= ~0x80000000u; // the averages moved
		fair_sched_class.dequeue_task(cpu.rq, p, DEQ_SLEEP);
		fair_sched_class.enqueue_task(cpu.rq, p, ENQ_WAKEUP);
	};
	sleep_at(400);
	EXPECT_EQ(p->se.avg.util_est.ewma, 400u);
	sleep_at(200); // down a quarter of the way
	EXPECT_EQ(p->se.avg.util_est.ewma, 350u);
	sleep_at(345); // within 1%: unchanged
	EXPECT_EQ(p->se.avg.util_est.ewma, 350u);
	// The root queue's sum holds the queued task's estimate.
	EXPECT_EQ(cpu.rq->cfs.avg.util_est.enqueued, 350u);
	// A task beyond the CPU's capacity keeps its estimate when falling...
	cpu.rq->cpu_capacity_orig = 300;
	sleep_at(310);
	EXPECT_EQ(p->se.avg.util_est.ewma, 350u);
	// ... but still rises at once.
	sleep_at(900);
	EXPECT_EQ(p->se.avg.util_est.ewma, 900u);
}

} // namespace
