// STAND-IN FAIR CLASS, to be deleted when the real fair class is merged.
//
// A round-robin queue on the run queue's `cfs_tasks` list so that threads can
// run before the fair class exists: tasks run in the order they became
// runnable, a task that yields or uses up its slice goes to the back. It
// also holds the weight tables the core reads until the fair class brings
// them.
#include <zorka/list.h>
#include <zorka/sched.h>

#include "sched.h"

namespace zorka {

const u32 prio_weight_table[40] = {
	88761, 71755, 56483, 46273, 36291, 29154, 23254, 18705, 14949, 11916,
	9548,  7620,  6100,  4904,  3906,  3121,  2501,  1991,  1586,  1277,
	1024,  820,   655,   526,   423,   335,   272,   215,   172,   137,
	110,   87,    70,    56,    45,    36,    29,    23,    18,    15,
};

const u32 prio_inverse_weight_table[40] = {
	48388,     59856,     76040,     92818,     118348,    147320,    184698,    229616,
	287308,    360437,    449829,    563644,    704093,    875809,    1099582,   1376151,
	1717300,   2157191,   2708050,   3363326,   4194304,   5237765,   6557202,   8165337,
	10153587,  12820798,  15790321,  19976592,  24970740,  31350126,  39045157,  49367440,
	61356676,  76695844,  95443717,  119304647, 148102320, 186737708, 238609294, 286331153,
};

namespace {

// One tick's worth of running before the next queued task gets the CPU.
constexpr u64 BOOTSTRAP_SLICE_NS = 4000000;

void update_curr_bootstrap(rq *rq)
{
	task_struct *curr = rq->curr;
	if (curr->sched_class != &fair_sched_class)
		return;
	u64 now = rq_clock_task(rq);
	s64 delta = (s64)(now - curr->se.exec_start);
	if (delta <= 0)
		return;
	curr->se.exec_start = now;
	curr->se.sum_exec_runtime += (u64)delta;
}

void enqueue_task_bootstrap(rq *rq, task_struct *p, int flags)
{
	if (flags & ENQ_HEAD)
		list_add(&p->se.group_node, &rq->cfs_tasks);
	else
		list_add_tail(&p->se.group_node, &rq->cfs_tasks);
	p->se.on_rq = 1;
	p->se.cfs_rq = &rq->cfs;
	rq->cfs.nr_running++;
	rq->cfs.h_nr_running++;
	rq_nr_running_add(rq, 1);
}

void dequeue_task_bootstrap(rq *rq, task_struct *p, int)
{
	if (rq->curr == p)
		update_curr_bootstrap(rq);
	list_del_init(&p->se.group_node);
	p->se.on_rq = 0;
	rq->cfs.nr_running--;
	rq->cfs.h_nr_running--;
	rq_nr_running_sub(rq, 1);
}

void yield_task_bootstrap(rq *rq)
{
	task_struct *curr = rq->curr;
	if (curr->se.on_rq)
		list_move_tail(&curr->se.group_node, &rq->cfs_tasks);
}

void check_preempt_curr_bootstrap(rq *, task_struct *, int) {}

void set_next_task_bootstrap(rq *rq, task_struct *p, bool)
{
	p->se.exec_start = rq_clock_task(rq);
	p->se.prev_sum_exec_runtime = p->se.sum_exec_runtime;
}

task_struct *pick_task_bootstrap(rq *rq)
{
	if (list_empty(&rq->cfs_tasks))
		return nullptr;
	return list_first_entry(&rq->cfs_tasks, task_struct, se.group_node);
}

task_struct *pick_next_task_bootstrap(rq *rq)
{
	task_struct *p = pick_task_bootstrap(rq);
	if (p)
		set_next_task_bootstrap(rq, p, true);
	return p;
}

void put_prev_task_bootstrap(rq *rq, task_struct *prev)
{
	update_curr_bootstrap(rq);
	// A task still runnable goes behind the others.
	if (prev->se.on_rq)
		list_move_tail(&prev->se.group_node, &rq->cfs_tasks);
}

int balance_bootstrap(rq *rq, task_struct *, rq_flags *)
{
	return rq->cfs.nr_running != 0;
}

int select_task_rq_bootstrap(task_struct *p, int, int)
{
	return (int)task_cpu(p);
}

void task_tick_bootstrap(rq *rq, task_struct *curr, int)
{
	update_curr_bootstrap(rq);
	if (rq->cfs.nr_running > 1 &&
	    curr->se.sum_exec_runtime - curr->se.prev_sum_exec_runtime >= BOOTSTRAP_SLICE_NS)
		resched_curr(rq);
}

void switched_to_bootstrap(rq *, task_struct *) {}
void prio_changed_bootstrap(rq *, task_struct *, int) {}

} // namespace

task_struct *pick_next_task_fair(rq *rq, task_struct *prev, rq_flags *)
{
	if (!rq->cfs.nr_running)
		return nullptr;
	put_prev_task(rq, prev);
	return pick_next_task_bootstrap(rq);
}

void reweight_task(task_struct *p, int prio)
{
	p->se.load.weight = scale_load(prio_weight_table[prio]);
	p->se.load.inv_weight = prio_inverse_weight_table[prio];
}

void init_entity_runnable_average(sched_entity *) {}
void post_init_entity_util_avg(task_struct *) {}

void init_cfs_rq(cfs_rq *cfs_rq)
{
	cfs_rq->tasks_timeline = RB_ROOT_CACHED;
	cfs_rq->min_vruntime = CFS_MIN_VRUNTIME_INIT;
}

void init_sched_fair_class() {}

constinit const sched_class fair_sched_class = {
	.uclamp_enabled = 1,
	.enqueue_task = enqueue_task_bootstrap,
	.dequeue_task = dequeue_task_bootstrap,
	.yield_task = yield_task_bootstrap,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_bootstrap,
	.pick_next_task = pick_next_task_bootstrap,
	.put_prev_task = put_prev_task_bootstrap,
	.set_next_task = set_next_task_bootstrap,
	.balance = balance_bootstrap,
	.select_task_rq = select_task_rq_bootstrap,
	.pick_task = pick_task_bootstrap,
	.migrate_task_rq = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = nullptr,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.find_lock_rq = nullptr,
	.task_tick = task_tick_bootstrap,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_bootstrap,
	.prio_changed = prio_changed_bootstrap,
	.get_rr_interval = nullptr,
	.update_curr = update_curr_bootstrap,
	.task_change_group = nullptr,
};

} // namespace zorka
