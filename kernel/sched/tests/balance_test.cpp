// The balancer on four simulated CPUs: run queues holding fair tasks that
// never run, domains built over them, and balancing passes made "on" one
// CPU or another by switching the host thread's CPU number.
#include <gtest/gtest.h>

#include <vector>

#include "host_test.h"

#include <zorka/topology.h>

#include "kernel/sched/fair.h"
#include "kernel/sched/fair_balance.h"
#include "kernel/sched/topology.h"

using namespace zorka;

// The core services the balancer calls, as core.cpp has them, over a
// clock the test drives.
namespace zorka {
task_group root_task_group;
DEFINE_PER_CPU(rq, runqueues);
constinit const sched_class stop_sched_class = {};
constinit const sched_class idle_sched_class = {};
static u64 fake_clock = 1000000000;
static int stops_queued;

// Wake-up placement and the affinity setter live in the kernel-only core;
// the balancer under test moves tasks itself.
int select_task_rq_fair(task_struct *, int prev_cpu, int) { return prev_cpu; }
void set_cpus_allowed_common(task_struct *, const cpumask_t *, u32) {}
void raw_spin_rq_lock_nested(rq *rq, int) { spin_lock(&rq->__lock); }
void raw_spin_rq_unlock(rq *rq) { spin_unlock(&rq->__lock); }
unsigned long _raw_spin_rq_lock_irqsave(rq *rq)
{
	spin_lock(&rq->__lock);
	return 0;
}
void rq_pin_lock(rq *rq, rq_flags *rf)
{
	rq->clock_update_flags &= (RQCF_SKIP_REQUESTED | RQCF_ACT_SKIP);
	rf->clock_update_flags = 0;
}
void rq_unpin_lock(rq *rq, rq_flags *rf)
{
	if (rq->clock_update_flags > RQCF_ACT_SKIP)
		rf->clock_update_flags = RQCF_UPDATED;
}
void rq_repin_lock(rq *rq, rq_flags *rf) { rq->clock_update_flags |= rf->clock_update_flags; }
void update_rq_clock(rq *rq)
{
	rq->clock_update_flags |= RQCF_UPDATED;
	rq->clock = rq->clock_task = rq->clock_task_mult = rq->clock_pelt = fake_clock;
}
u64 rq_clock(rq *rq) { return rq->clock; }
u64 rq_clock_task(rq *rq) { return rq->clock_task; }
u64 rq_clock_task_mult(rq *rq) { return rq->clock_task_mult; }
u64 sched_clock_cpu(int) { return fake_clock; }
void enqueue_task(rq *rq, task_struct *p, int flags) { p->sched_class->enqueue_task(rq, p, flags); }
void dequeue_task(rq *rq, task_struct *p, int flags) { p->sched_class->dequeue_task(rq, p, flags); }
void activate_task(rq *rq, task_struct *p, int flags)
{
	enqueue_task(rq, p, flags);
	p->on_rq = TASK_ON_RQ_QUEUED;
}
void deactivate_task(rq *rq, task_struct *p, int flags)
{
	p->on_rq = (flags & DEQ_SLEEP) ? 0 : TASK_ON_RQ_MIGRATING;
	dequeue_task(rq, p, flags);
}
void resched_curr(rq *) {}
void check_preempt_curr(rq *, task_struct *, int) {}
void rq_nr_running_add(rq *rq, unsigned int count)
{
	unsigned int prev = rq->nr_running;
	rq->nr_running = prev + count;
	if (prev < 2 && rq->nr_running >= 2 && rq->rd)
		rq->rd->overload = 1;
}
void rq_nr_running_sub(rq *rq, unsigned int count) { rq->nr_running -= count; }
void assign_task_cpu(task_struct *p, unsigned int cpu)
{
	p->se.cfs_rq = &cpu_rq(cpu)->cfs;
	p->cpu = cpu;
}
void set_task_cpu(task_struct *p, unsigned int new_cpu)
{
	if (task_cpu(p) != new_cpu) {
		p->sched_class->migrate_task_rq(p, (int)new_cpu);
		p->se.nr_migrations++;
	}
	assign_task_cpu(p, new_cpu);
}
bool idle_cpu(int cpu)
{
	rq *rq = cpu_rq(cpu);
	return rq->curr == rq->idle && !rq->nr_running;
}
bool stop_one_cpu_nowait(unsigned int, cpu_stop_fn_t, void *, cpu_stop_work *)
{
	stops_queued++;
	return false;
}
} // namespace zorka

namespace {

constexpr int NCPU = 4;

struct machine {
	task_struct idle[NCPU]{};
	std::vector<task_struct *> tasks;

	machine()
	{
		zorka_test::setup_host_per_cpu_areas();
		for (unsigned int c = 0; c < NCPU; c++) {
			set_cpu_possible(c, true);
			set_cpu_present(c, true);
			set_cpu_online(c, true);
			set_cpu_active(c, true);
		}
		init_defrootdomain();
		for (int c = 0; c < NCPU; c++) {
			rq *rq = cpu_rq(c);
			*rq = {};
			spin_lock_init(&rq->__lock);
			init_cfs_rq(&rq->cfs);
			rq->cfs.rq = rq;
			rq->cfs.tg = &root_task_group;
			INIT_LIST_HEAD(&rq->leaf_cfs_rq_list);
			rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
			INIT_LIST_HEAD(&rq->cfs_tasks);
			rq->cpu_capacity = rq->cpu_capacity_orig = 1024;
			rq->cpu = c;
			rq->avg_idle = 2 * 500000;
			rq->max_idle_balance_cost = 500000;
			idle[c].flags = TF_IDLE;
			idle[c].sched_class = &idle_sched_class;
			rq->idle = rq->curr = &idle[c];
			rq_attach_root(rq, &default_root_domain);
		}
		host_cpu_id = 0;
		partition_sched_domains(1, nullptr, nullptr);
	}

	~machine()
	{
		// Back to the one boot CPU, so the next machine starts clean.
		for (unsigned int c = 1; c < NCPU; c++)
			set_cpu_active(c, false);
		partition_sched_domains(1, nullptr, nullptr);
		rq_attach_root(cpu_rq(0), &default_root_domain);
		synchronize_rcu();
		for (auto *p : tasks)
			delete p;
		for (unsigned int c = 1; c < NCPU; c++) {
			set_cpu_online(c, false);
			set_cpu_present(c, false);
			set_cpu_possible(c, false);
		}
	}

	// A fair task queued (not running) on `cpu`, allowed on `allowed`.
	task_struct *add_task(int cpu, const cpumask *allowed = cpu_possible_mask, u64 ran_at = 0)
	{
		auto *p = new task_struct{};
		p->sched_class = &fair_sched_class;
		p->policy = SCHED_NORMAL;
		p->prio = p->static_prio = p->normal_prio = DEFAULT_PRIO;
		p->se.load.weight = NICE_0_LOAD;
		INIT_LIST_HEAD(&p->se.group_node);
		cpumask_copy(&p->cpus_mask, allowed);
		p->cpus_ptr = &p->cpus_mask;
		p->nr_cpus_allowed = (int)cpumask_weight(allowed);
		init_entity_runnable_average(&p->se);
		assign_task_cpu(p, (unsigned int)cpu);
		rq *rq = cpu_rq(cpu);
		spin_lock(&rq->__lock);
		update_rq_clock(rq);
		activate_task(rq, p, ENQ_NOCLOCK);
		p->se.exec_start = ran_at;
		spin_unlock(&rq->__lock);
		tasks.push_back(p);
		return p;
	}

	unsigned int nr(int cpu) { return cpu_rq(cpu)->nr_running; }

	int newidle(int cpu)
	{
		host_cpu_id = (unsigned int)cpu;
		rq *rq = cpu_rq(cpu);
		rq_flags rf;
		spin_lock(&rq->__lock);
		rq_pin_lock(rq, &rf);
		update_rq_clock(rq);
		int pulled = newidle_balance(rq, &rf);
		rq_unpin_lock(rq, &rf);
		spin_unlock(&rq->__lock);
		return pulled;
	}

	int periodic(int cpu)
	{
		host_cpu_id = (unsigned int)cpu;
		int cont = 1;
		rq *rq = cpu_rq(cpu);
		return load_balance(cpu, rq, rq->sd, idle_cpu(cpu) ? CPU_IDLE : CPU_NOT_IDLE, &cont);
	}
};

TEST(balance, domains_over_four_cpus)
{
	machine m;
	for (int c = 0; c < NCPU; c++) {
		sched_domain *sd = cpu_rq(c)->sd;
		ASSERT_NE(sd, nullptr);
		EXPECT_EQ(sd->flags, 0x0917);
		EXPECT_EQ(sd->span_weight, 4u);
		EXPECT_EQ(sd->parent, nullptr);
		EXPECT_EQ(sched_domain_debug(sd, c, false), 0);
		EXPECT_EQ(cpu_rq(c)->rd, cpu_rq(0)->rd);
	}
}

TEST(balance, newly_idle_pulls_one_then_periodic_passes_spread)
{
	machine m;
	for (int i = 0; i < 4; i++)
		m.add_task(1);
	ASSERT_EQ(m.nr(1), 4u);
	EXPECT_EQ(cpu_rq(1)->rd->overload, 1);

	// A newly idle CPU takes a single task: it is about to run it.
	EXPECT_EQ(m.newidle(0), 1);
	EXPECT_EQ(m.nr(0), 1u);
	EXPECT_EQ(m.nr(1), 3u);
	for (auto *p : m.tasks)
		EXPECT_EQ(p->on_rq, TASK_ON_RQ_QUEUED);

	// Idle CPUs then pull half the difference each: 3 -> 2 -> 1.
	EXPECT_EQ(m.periodic(2), 1);
	EXPECT_EQ(m.periodic(3), 1);
	for (int c = 0; c < NCPU; c++)
		EXPECT_EQ(m.nr(c), 1u) << "cpu " << c;
	int on[NCPU] = {};
	for (auto *p : m.tasks)
		on[task_cpu(p)]++;
	for (int c = 0; c < NCPU; c++)
		EXPECT_EQ(on[c], 1) << "cpu " << c;

	// Balanced now: nothing moves, the interval backs off.
	sched_domain *sd = cpu_rq(2)->sd;
	unsigned int before = sd->balance_interval;
	EXPECT_EQ(m.periodic(2), 0);
	EXPECT_EQ(sd->balance_interval, 2 * before);
}

TEST(balance, pinned_tasks_stay_and_stretch_the_interval)
{
	machine m;
	cpumask only1;
	cpumask_clear(&only1);
	cpumask_set_cpu(1, &only1);
	for (int i = 0; i < 3; i++)
		m.add_task(1, &only1);

	EXPECT_EQ(m.newidle(0), 0);
	sched_domain *sd = cpu_rq(2)->sd;
	for (int i = 0; i < 12; i++)
		EXPECT_EQ(m.periodic(2), 0);
	EXPECT_EQ(m.nr(1), 3u);
	EXPECT_EQ(sd->balance_interval, 512u) << "everything pinned: up to 512 ms";
	EXPECT_GT(sd->lb_balanced[CPU_IDLE], 0u);
}

TEST(balance, cache_hot_tasks_wait_for_failures)
{
	machine m;
	// Both ran just now (0.1 ms ago).
	m.add_task(1, cpu_possible_mask, fake_clock - 100000);
	m.add_task(1, cpu_possible_mask, fake_clock - 100000);
	sched_domain *sd = cpu_rq(2)->sd;
	ASSERT_EQ(sd->cache_nice_tries, 1u);

	EXPECT_EQ(m.periodic(2), 0);
	EXPECT_EQ(sd->nr_balance_failed, 1u);
	EXPECT_EQ(m.periodic(2), 0);
	EXPECT_EQ(sd->nr_balance_failed, 2u);
	// More failures than cache_nice_tries: hot or not, it goes.
	EXPECT_EQ(m.periodic(2), 1);
	EXPECT_EQ(sd->nr_balance_failed, 0u);
	EXPECT_EQ(sd->lb_hot_gained[CPU_IDLE], 1u);
	EXPECT_EQ(m.nr(2), 1u);
}

TEST(balance, an_active_push_the_stopper_cannot_take_is_dropped)
{
	machine m;
	m.add_task(1, cpu_possible_mask, fake_clock - 100000);
	m.add_task(1, cpu_possible_mask, fake_clock - 100000);
	sched_domain *sd = cpu_rq(2)->sd;
	// Past cache_nice_tries + 2 failures a stuck task is pushed by the
	// source's stopper; this one refuses, and a later pass may ask again.
	stops_queued = 0;
	for (auto *p : m.tasks)
		p->on_cpu = 1; // both "running": nothing to detach
	cpu_rq(1)->curr = m.tasks[0];
	int moved = 0;
	for (int i = 0; i < 4; i++)
		moved += m.periodic(2);
	EXPECT_EQ(moved, 0);
	EXPECT_EQ(sd->nr_balance_failed, 4u);
	EXPECT_EQ(stops_queued, 1) << "requested after the fourth failure";
	EXPECT_EQ(cpu_rq(1)->active_balance, 0);
	m.periodic(2);
	EXPECT_EQ(stops_queued, 2) << "nothing is left pending";
	cpu_rq(1)->curr = &m.idle[1];
	for (auto *p : m.tasks)
		p->on_cpu = 0;
}

} // namespace
