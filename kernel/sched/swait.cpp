// Simple wait queues.
#include <zorka/swait.h>
#include <zorka/wait.h>

namespace zorka {

void __init_swait_queue_head(swait_queue_head *q, const char *, void *)
{
	raw_spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

static void swait_unlink(swait_queue *w)
{
	// The empty link is the last store: finish_swait tests it unlocked.
	list_del(&w->task_list);
	w->task_list.prev = &w->task_list;
	__atomic_store_n(&w->task_list.next, &w->task_list, __ATOMIC_RELEASE);
}

void swake_up_locked(swait_queue_head *q)
{
	if (list_empty(&q->task_list))
		return;
	swait_queue *curr = list_first_entry(&q->task_list, swait_queue, task_list);
	try_to_wake_up(curr->task, TASK_NORMAL, 0);
	swait_unlink(curr);
}

void swake_up_all_locked(swait_queue_head *q)
{
	while (!list_empty(&q->task_list))
		swake_up_locked(q);
}

void swake_up_one(swait_queue_head *q)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&q->lock, flags);
	swake_up_locked(q);
	raw_spin_unlock_irqrestore(&q->lock, flags);
}

// Bounds the interrupts-off time: the lock is dropped between wake-ups.
void swake_up_all(swait_queue_head *q)
{
	LIST_HEAD(tmp);
	raw_spin_lock_irq(&q->lock);
	list_splice_init(&q->task_list, &tmp);
	while (!list_empty(&tmp)) {
		swait_queue *curr = list_first_entry(&tmp, swait_queue, task_list);
		wake_up_process(curr->task);
		swait_unlink(curr);
		if (list_empty(&tmp))
			break;
		raw_spin_unlock_irq(&q->lock);
		raw_spin_lock_irq(&q->lock);
	}
	raw_spin_unlock_irq(&q->lock);
}

void __prepare_to_swait(swait_queue_head *q, swait_queue *wait)
{
	wait->task = current;
	if (list_empty(&wait->task_list))
		list_add_tail(&wait->task_list, &q->task_list);
}

void prepare_to_swait_exclusive(swait_queue_head *q, swait_queue *wait, int state)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&q->lock, flags);
	__prepare_to_swait(q, wait);
	set_current_state((unsigned int)state);
	raw_spin_unlock_irqrestore(&q->lock, flags);
}

long prepare_to_swait_event(swait_queue_head *q, swait_queue *wait, int state)
{
	unsigned long flags;
	long ret = 0;
	raw_spin_lock_irqsave(&q->lock, flags);
	if (signal_pending_state((unsigned int)state, current)) {
		list_del_init(&wait->task_list);
		ret = -ERESTARTSYS;
	} else {
		__prepare_to_swait(q, wait);
		set_current_state((unsigned int)state);
	}
	raw_spin_unlock_irqrestore(&q->lock, flags);
	return ret;
}

void __finish_swait(swait_queue_head *, swait_queue *wait)
{
	__set_current_state(TASK_RUNNING);
	if (!list_empty(&wait->task_list))
		list_del_init(&wait->task_list);
}

void finish_swait(swait_queue_head *q, swait_queue *wait)
{
	__set_current_state(TASK_RUNNING);
	if (!list_empty_careful(&wait->task_list)) {
		unsigned long flags;
		raw_spin_lock_irqsave(&q->lock, flags);
		list_del_init(&wait->task_list);
		raw_spin_unlock_irqrestore(&q->lock, flags);
	}
}

} // namespace zorka
