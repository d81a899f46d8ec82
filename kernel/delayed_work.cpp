// Delayed work, first form: a timer that queues the item when it expires.
// Apart from the queue itself so that users of plain work items do not
// pull in the timer wheel.
#include <zorka/bitops.h>
#include <zorka/kernel.h>
#include <zorka/workqueue.h>

namespace zorka {

void delayed_work_timer_fn(timer_list *t)
{
	auto *dwork = container_of(t, delayed_work, timer);
	auto *data = (unsigned long *)&dwork->work.data.counter;
	clear_bit(WORK_STRUCT_PENDING_BIT, data);
	queue_work_on(dwork->cpu, dwork->wq, &dwork->work);
}

bool queue_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	if (!delay)
		return queue_work_on(cpu, wq, &dwork->work);
	auto *data = (unsigned long *)&dwork->work.data.counter;
	if (test_and_set_bit(WORK_STRUCT_PENDING_BIT, data))
		return false;
	dwork->wq = wq;
	dwork->cpu = cpu;
	dwork->timer.expires = jiffies + delay;
	add_timer(&dwork->timer);
	return true;
}

bool flush_delayed_work(delayed_work *dwork)
{
	if (del_timer_sync(&dwork->timer)) {
		clear_bit(WORK_STRUCT_PENDING_BIT, (unsigned long *)&dwork->work.data.counter);
		queue_work_on(dwork->cpu, dwork->wq, &dwork->work);
	}
	return flush_work(&dwork->work);
}

bool cancel_delayed_work_sync(delayed_work *dwork)
{
	bool pending = del_timer_sync(&dwork->timer);
	return cancel_work_sync(&dwork->work) || pending;
}

// First form: work runs in the queueing caller, so nothing is ever left
// pending or running on another CPU's behalf.
bool cancel_work_sync(work_struct *work)
{
	return test_and_clear_bit(WORK_STRUCT_PENDING_BIT, (unsigned long *)&work->data.counter);
}

} // namespace zorka
