// Deferred work.
//
// First form until worker pools exist: queueing a work item sets its pending
// bit (so an item already pending is not queued twice) and runs it at once,
// in the caller's context, on the caller's CPU. Only work that may run there
// (no sleeping, no locks the caller holds) is queued so far.
#pragma once

#include <zorka/atomic.h>
#include <zorka/config.h>
#include <zorka/list.h>
#include <zorka/timer.h>

namespace zorka {

struct work_struct;
using work_func_t = void (*)(work_struct *work);

constexpr unsigned long WORK_STRUCT_PENDING_BIT = 0;
constexpr unsigned long WORK_OFFQ_POOL_SHIFT = 9;
// Off queue, with no pool: every pool bit set.
constexpr unsigned long WORK_STRUCT_NO_POOL = ~0UL << WORK_OFFQ_POOL_SHIFT;
constexpr int WORK_CPU_UNBOUND = NR_CPUS;

struct work_struct {
	atomic_long_t data;
	list_head entry;
	work_func_t func;
};

inline void INIT_WORK(work_struct *work, work_func_t func)
{
	atomic_long_set(&work->data, (long)WORK_STRUCT_NO_POOL);
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

struct workqueue_struct;
extern workqueue_struct *system_wq;
extern workqueue_struct *system_unbound_wq;

// False when the work was already pending.
bool queue_work_on(int cpu, workqueue_struct *wq, work_struct *work);

inline bool queue_work(workqueue_struct *wq, work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}

inline bool schedule_work(work_struct *work) { return queue_work(system_wq, work); }

// Cancels a pending work item and waits for a running one to finish; true
// when it was pending.
bool cancel_work_sync(work_struct *work);

// Waits until the item, if pending or running, has finished; true when it
// had to wait.
bool flush_work(work_struct *work);

// The work item the current task runs as a worker, or null.
work_struct *current_work();

// A work item queued when its timer expires.
struct delayed_work {
	work_struct work;
	timer_list timer;
	workqueue_struct *wq;
	int cpu;
};

void delayed_work_timer_fn(timer_list *t);

inline void INIT_DELAYED_WORK(delayed_work *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	timer_setup(&dwork->timer, delayed_work_timer_fn, TIMER_IRQSAFE);
	dwork->wq = nullptr;
	dwork->cpu = 0;
}

inline delayed_work *to_delayed_work(work_struct *work)
{
	return (delayed_work *)((char *)work - __builtin_offsetof(delayed_work, work));
}

// After `delay` jiffies (at once for 0); false when already pending.
bool queue_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *dwork, unsigned long delay);

inline bool queue_delayed_work(workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

// Queues a pending timer's work now, then waits for it.
bool flush_delayed_work(delayed_work *dwork);
bool cancel_delayed_work_sync(delayed_work *dwork);

} // namespace zorka
