// Wait queues and completions (least form).
#include <zorka/errno.h>
#include <zorka/wait.h>

namespace zorka {

int default_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *)
{
#ifdef ZORKA_HOST
	(void)wq_entry, (void)mode, (void)wake_flags;
	return 1;
#else
	return try_to_wake_up((task_struct *)wq_entry->private_, mode, wake_flags);
#endif
}

int autoremove_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key)
{
	int ret = default_wake_function(wq_entry, mode, flags, key);
	if (ret)
		list_del_init(&wq_entry->entry);
	return ret;
}

void add_wait_queue(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	irqsave_guard g(&wq_head->lock);
	wq_entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	list_add(&wq_entry->entry, &wq_head->head);
}

void add_wait_queue_exclusive(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	irqsave_guard g(&wq_head->lock);
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	list_add_tail(&wq_entry->entry, &wq_head->head);
}

void remove_wait_queue(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	irqsave_guard g(&wq_head->lock);
	list_del(&wq_entry->entry);
}

void prepare_to_wait_exclusive(wait_queue_head *wq_head, wait_queue_entry *wq_entry, int)
{
	irqsave_guard g(&wq_head->lock);
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	if (list_empty(&wq_entry->entry))
		list_add_tail(&wq_entry->entry, &wq_head->head);
}

void finish_wait(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	// A wake-up may have unlinked the entry already.
	if (!list_empty_careful(&wq_entry->entry)) {
		irqsave_guard g(&wq_head->lock);
		list_del_init(&wq_entry->entry);
	}
}

namespace {

void __wake_up_common(wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	wait_queue_entry *curr, *next;
	list_for_each_entry_safe(curr, next, &wq_head->head, entry) {
		unsigned int flags = curr->flags;
		int ret = curr->func(curr, mode, 0, key);
		if (ret < 0)
			break;
		if (ret && (flags & WQ_FLAG_EXCLUSIVE) && !--nr_exclusive)
			break;
	}
}

} // namespace

void __wake_up(wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	irqsave_guard g(&wq_head->lock);
	__wake_up_common(wq_head, mode, nr_exclusive, key);
}

void __wake_up_locked(wait_queue_head *wq_head, unsigned int mode, int nr)
{
	__wake_up_common(wq_head, mode, nr, nullptr);
}

void complete(completion *x)
{
	irqsave_guard g(&x->wait.lock);
	if (x->done != ~0U)
		x->done++;
	__wake_up_common(&x->wait, TASK_NORMAL, 1, nullptr);
}

void complete_all(completion *x)
{
	irqsave_guard g(&x->wait.lock);
	x->done = ~0U;
	__wake_up_common(&x->wait, TASK_NORMAL, 0, nullptr);
}

bool try_wait_for_completion(completion *x)
{
	if (!READ_ONCE(x->done))
		return false;
	irqsave_guard g(&x->wait.lock);
	if (!x->done)
		return false;
	if (x->done != ~0U)
		x->done--;
	return true;
}

bool completion_done(completion *x)
{
	if (!READ_ONCE(x->done))
		return false;
	// Let a complete() still holding the lock finish.
	irqsave_guard g(&x->wait.lock);
	return true;
}

#ifndef ZORKA_HOST
namespace {

int do_wait_for_completion(completion *x, unsigned int state)
{
	int ret = 0;
	spin_lock_irq(&x->wait.lock);
	if (!x->done) {
		wait_queue_entry wait;
		init_waitqueue_entry(&wait, current);
		wait.flags |= WQ_FLAG_EXCLUSIVE;
		list_add_tail(&wait.entry, &x->wait.head);
		do {
			if ((state & TASK_WAKEKILL) && signal_pending(current)) {
				ret = -ERESTARTSYS;
				break;
			}
			__set_current_state(state);
			spin_unlock_irq(&x->wait.lock);
			schedule();
			spin_lock_irq(&x->wait.lock);
		} while (!x->done);
		list_del(&wait.entry);
		__set_current_state(TASK_RUNNING);
	}
	if (!ret && x->done != ~0U)
		x->done--;
	spin_unlock_irq(&x->wait.lock);
	return ret;
}

} // namespace

void wait_for_completion(completion *x)
{
	(void)do_wait_for_completion(x, TASK_UNINTERRUPTIBLE);
}

int wait_for_completion_killable(completion *x)
{
	return do_wait_for_completion(x, TASK_KILLABLE);
}
#endif

} // namespace zorka
