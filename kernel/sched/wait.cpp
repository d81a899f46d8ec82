// Wait queues (least form: no tasks, wake-ups run the wake functions).
#include <zorka/wait.h>

namespace zorka {

int default_wake_function(wait_queue_entry *, unsigned int, int, void *)
{
	return 1;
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

void __wake_up(wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	irqsave_guard g(&wq_head->lock);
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

} // namespace zorka
