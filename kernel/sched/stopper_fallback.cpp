// A stand-in for the per-CPU stopper until the real one is linked in: one
// stop-class thread per CPU running queued functions in order. Everything
// here is weak; the real stopper's definitions replace it, and its threads
// (which register through sched_set_stop_task) keep these from starting.
#include <zorka/completion.h>
#include <zorka/cpumask.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/kthread.h>
#include <zorka/percpu-defs.h>
#include <zorka/sched/hotplug.h>
#include <zorka/spinlock.h>
#include <zorka/stop_machine.h>

#include "sched.h"

namespace zorka {

namespace {

struct fallback_stopper {
	spinlock_t lock;
	list_head works;
	task_struct *thread;
};

DEFINE_PER_CPU(fallback_stopper, fallback_stoppers);

bool fallback_queue(unsigned int cpu, cpu_stop_work *work)
{
	if (cpu >= nr_cpu_ids || !cpu_online(cpu))
		return false;
	fallback_stopper *st = per_cpu_ptr(&fallback_stoppers, cpu);
	unsigned long flags;
	spin_lock_irqsave(&st->lock, flags);
	bool ok = st->thread != nullptr;
	if (ok) {
		list_add_tail(&work->list, &st->works);
		wake_up_process(st->thread);
	}
	spin_unlock_irqrestore(&st->lock, flags);
	return ok;
}

int fallback_stopper_thread(void *data)
{
	fallback_stopper *st = (fallback_stopper *)data;
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		cpu_stop_work *work = nullptr;
		unsigned long flags;
		spin_lock_irqsave(&st->lock, flags);
		if (!list_empty(&st->works)) {
			work = list_first_entry(&st->works, cpu_stop_work, list);
			list_del_init(&work->list);
		}
		spin_unlock_irqrestore(&st->lock, flags);
		if (!work) {
			schedule();
			continue;
		}
		__set_current_state(TASK_RUNNING);
		cpu_stop_done *done = work->done;
		preempt_disable();
		int ret = work->fn(work->arg);
		preempt_enable();
		if (done) {
			done->ret = ret;
			complete(&done->completion);
		}
	}
	return 0;
}

} // namespace

__weak int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg)
{
	cpu_stop_done done;
	atomic_set(&done.nr_todo, 1);
	done.ret = 0;
	init_completion(&done.completion);
	cpu_stop_work work = {{}, fn, 0, arg, &done};
	if (!fallback_queue(cpu, &work))
		return -ENOENT;
	wait_for_completion(&done.completion);
	return done.ret;
}

__weak bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, cpu_stop_work *work_buf)
{
	*work_buf = {{}, fn, 0, arg, nullptr};
	return fallback_queue(cpu, work_buf);
}

void sched_start_fallback_stoppers()
{
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		if (cpu_rq(cpu)->stop)
			continue;
		fallback_stopper *st = per_cpu_ptr(&fallback_stoppers, cpu);
		spin_lock_init(&st->lock);
		INIT_LIST_HEAD(&st->works);
		task_struct *p = kthread_create_on_cpu(fallback_stopper_thread, st, cpu, "migration/%u");
		if (IS_ERR(p))
			continue;
		kthread_set_per_cpu(p, (int)cpu);
		sched_set_stop_task((int)cpu, p);
		unsigned long flags;
		spin_lock_irqsave(&st->lock, flags);
		st->thread = p;
		spin_unlock_irqrestore(&st->lock, flags);
		wake_up_process(p);
	}
}

} // namespace zorka
