// The stop class: the highest class, which only ever offers the CPU's
// stopper task, so that it preempts everything.
#include <zorka/bug.h>
#include <zorka/sched.h>

#include "sched.h"

namespace zorka {

namespace {

void enqueue_task_stop(rq *rq, task_struct *, int)
{
	rq_nr_running_add(rq, 1);
}

void dequeue_task_stop(rq *rq, task_struct *, int)
{
	rq_nr_running_sub(rq, 1);
}

void yield_task_stop(rq *)
{
	BUG();
}

void check_preempt_curr_stop(rq *, task_struct *, int) {}

void set_next_task_stop(rq *rq, task_struct *stop, bool)
{
	stop->se.exec_start = rq_clock_task(rq);
}

task_struct *pick_task_stop(rq *rq)
{
	if (!rq->stop || !task_on_rq_queued(rq->stop))
		return nullptr;
	return rq->stop;
}

task_struct *pick_next_task_stop(rq *rq)
{
	task_struct *p = pick_task_stop(rq);
	if (p)
		set_next_task_stop(rq, p, true);
	return p;
}

void put_prev_task_stop(rq *rq, task_struct *curr)
{
	u64 now = rq_clock_task(rq);
	s64 delta = (s64)(now - curr->se.exec_start);
	if (delta < 0)
		delta = 0;
	if ((u64)delta > curr->se.statistics.exec_max)
		curr->se.statistics.exec_max = (u64)delta;
	curr->se.sum_exec_runtime += (u64)delta;
	curr->se.exec_start = now;
}

int balance_stop(rq *rq, task_struct *, rq_flags *)
{
	return rq->stop && task_on_rq_queued(rq->stop);
}

int select_task_rq_stop(task_struct *p, int, int)
{
	return (int)task_cpu(p);
}

void task_tick_stop(rq *, task_struct *, int) {}

void switched_to_stop(rq *, task_struct *)
{
	BUG();
}

void prio_changed_stop(rq *, task_struct *, int)
{
	BUG();
}

void update_curr_stop(rq *) {}

} // namespace

constinit const sched_class stop_sched_class = {
	.uclamp_enabled = 0,
	.enqueue_task = enqueue_task_stop,
	.dequeue_task = dequeue_task_stop,
	.yield_task = yield_task_stop,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_stop,
	.pick_next_task = pick_next_task_stop,
	.put_prev_task = put_prev_task_stop,
	.set_next_task = set_next_task_stop,
	.balance = balance_stop,
	.select_task_rq = select_task_rq_stop,
	.pick_task = pick_task_stop,
	.migrate_task_rq = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = nullptr,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.find_lock_rq = nullptr,
	.task_tick = task_tick_stop,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_stop,
	.prio_changed = prio_changed_stop,
	.get_rr_interval = nullptr,
	.update_curr = update_curr_stop,
	.task_change_group = nullptr,
};

// Makes `stop` the CPU's stop task (its stopper thread), which preempts
// everything. The task is off the run queue: nothing to requeue. A previous
// stop task goes back to the fair class, there being no real-time class.
void sched_set_stop_task(int cpu, task_struct *stop)
{
	rq *rq = cpu_rq(cpu);
	task_struct *old_stop = rq->stop;
	if (stop) {
		stop->policy = SCHED_FIFO;
		stop->rt_priority = MAX_RT_PRIO - 1;
		stop->sched_class = &stop_sched_class;
	}
	rq->stop = stop;
	if (old_stop) {
		old_stop->policy = SCHED_NORMAL;
		old_stop->rt_priority = 0;
		old_stop->sched_class = &fair_sched_class;
	}
}

} // namespace zorka
