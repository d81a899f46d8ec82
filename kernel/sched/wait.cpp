// Wait queues: queueing, the wake-up walk and the sleeping helpers.
#include <zorka/bug.h>
#include <zorka/wait.h>

namespace zorka {

void __init_waitqueue_head(wait_queue_head *wq_head, const char *, void *)
{
	spin_lock_init(&wq_head->lock);
	INIT_LIST_HEAD(&wq_head->head);
}

void init_wait_entry(wait_queue_entry *wq_entry, int flags)
{
	wq_entry->flags = (unsigned int)flags;
	wq_entry->private_ = current;
	wq_entry->func = autoremove_wake_function;
	INIT_LIST_HEAD(&wq_entry->entry);
}

// After the leading priority entries (so a new priority entry goes behind
// the earlier ones, and a non-exclusive one ahead of all others).
void __add_wait_queue(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	list_head *head = &wq_head->head;
	wait_queue_entry *wq;
	list_for_each_entry(wq, &wq_head->head, entry) {
		if (!(wq->flags & WQ_FLAG_PRIORITY))
			break;
		head = &wq->entry;
	}
	list_add(&wq_entry->entry, head);
}

void add_wait_queue(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	irqsave_guard g(&wq_head->lock);
	wq_entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	__add_wait_queue(wq_head, wq_entry);
}

void add_wait_queue_exclusive(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	irqsave_guard g(&wq_head->lock);
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	__add_wait_queue_entry_tail(wq_head, wq_entry);
}

void add_wait_queue_priority(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	irqsave_guard g(&wq_head->lock);
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE | WQ_FLAG_PRIORITY;
	__add_wait_queue(wq_head, wq_entry);
}

void remove_wait_queue(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	irqsave_guard g(&wq_head->lock);
	__remove_wait_queue(wq_head, wq_entry);
}

int __wake_up_common(wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, int wake_flags,
		     void *key, wait_queue_entry *bookmark)
{
	wait_queue_entry *curr, *next;
	int cnt = 0;

	if (bookmark && (bookmark->flags & WQ_FLAG_BOOKMARK)) {
		curr = list_next_entry(bookmark, entry);
		list_del(&bookmark->entry);
		bookmark->flags = 0;
	} else {
		curr = list_first_entry(&wq_head->head, wait_queue_entry, entry);
	}
	if (&curr->entry == &wq_head->head)
		return nr_exclusive;

	for (; &curr->entry != &wq_head->head; curr = next) {
		next = list_next_entry(curr, entry);
		unsigned int flags = curr->flags;
		if (flags & WQ_FLAG_BOOKMARK)
			continue;
		int ret = curr->func(curr, mode, wake_flags, key);
		if (ret < 0)
			break;
		if (ret && (flags & WQ_FLAG_EXCLUSIVE) && !--nr_exclusive)
			break;
		if (bookmark && ++cnt > WAITQUEUE_WALK_BREAK_CNT && &next->entry != &wq_head->head) {
			bookmark->flags = WQ_FLAG_BOOKMARK;
			list_add_tail(&bookmark->entry, &next->entry);
			break;
		}
	}
	return nr_exclusive;
}

static void __wake_up_common_lock(wait_queue_head *wq_head, unsigned int mode, int nr_exclusive,
				  int wake_flags, void *key)
{
	wait_queue_entry bookmark;
	bookmark.flags = 0;
	bookmark.private_ = nullptr;
	bookmark.func = nullptr;
	INIT_LIST_HEAD(&bookmark.entry);

	do {
		irqsave_guard g(&wq_head->lock);
		nr_exclusive = __wake_up_common(wq_head, mode, nr_exclusive, wake_flags, key, &bookmark);
	} while (bookmark.flags & WQ_FLAG_BOOKMARK);
}

void __wake_up(wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	__wake_up_common_lock(wq_head, mode, nr_exclusive, 0, key);
}

void __wake_up_sync_key(wait_queue_head *wq_head, unsigned int mode, void *key)
{
	if (unlikely(!wq_head))
		return;
	int wake_flags = WF_SYNC;
	// velmora_vh_set_wake_flags(&wake_flags, &mode): no handlers attach yet.
	__wake_up_common_lock(wq_head, mode, 1, wake_flags, key);
}

void __wake_up_sync(wait_queue_head *wq_head, unsigned int mode) { __wake_up_sync_key(wq_head, mode, nullptr); }

void __wake_up_locked(wait_queue_head *wq_head, unsigned int mode, int nr)
{
	__wake_up_common(wq_head, mode, nr, 0, nullptr, nullptr);
}

void __wake_up_locked_key(wait_queue_head *wq_head, unsigned int mode, void *key)
{
	__wake_up_common(wq_head, mode, 1, 0, key, nullptr);
}

void __wake_up_locked_sync_key(wait_queue_head *wq_head, unsigned int mode, void *key)
{
	__wake_up_common(wq_head, mode, 1, WF_SYNC, key, nullptr);
}

void __wake_up_locked_key_bookmark(wait_queue_head *wq_head, unsigned int mode, void *key,
				   wait_queue_entry *bookmark)
{
	__wake_up_common(wq_head, mode, 1, 0, key, bookmark);
}

void __wake_up_pollfree(wait_queue_head *wq_head)
{
	__wake_up(wq_head, TASK_NORMAL, 0, (void *)0x4010UL);
	WARN_ON_ONCE(waitqueue_active(wq_head));
}

void prepare_to_wait(wait_queue_head *wq_head, wait_queue_entry *wq_entry, int state)
{
	wq_entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	irqsave_guard g(&wq_head->lock);
	if (list_empty(&wq_entry->entry))
		__add_wait_queue(wq_head, wq_entry);
	set_current_state((unsigned int)state);
}

bool prepare_to_wait_exclusive(wait_queue_head *wq_head, wait_queue_entry *wq_entry, int state)
{
	bool was_empty = false;
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	irqsave_guard g(&wq_head->lock);
	if (list_empty(&wq_entry->entry)) {
		was_empty = list_empty(&wq_head->head);
		__add_wait_queue_entry_tail(wq_head, wq_entry);
	}
	set_current_state((unsigned int)state);
	return was_empty;
}

long prepare_to_wait_event(wait_queue_head *wq_head, wait_queue_entry *wq_entry, int state)
{
	irqsave_guard g(&wq_head->lock);
	if (signal_pending_state((unsigned int)state, current)) {
		// The wake-up that may have come with the signal must not be lost
		// by the caller's finish_wait: unlink here, under the lock.
		list_del_init(&wq_entry->entry);
		return -ERESTARTSYS;
	}
	if (list_empty(&wq_entry->entry)) {
		if (wq_entry->flags & WQ_FLAG_EXCLUSIVE)
			__add_wait_queue_entry_tail(wq_head, wq_entry);
		else
			__add_wait_queue(wq_head, wq_entry);
	}
	set_current_state((unsigned int)state);
	return 0;
}

void finish_wait(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	__set_current_state(TASK_RUNNING);
	// A wake-up may have unlinked the entry already: its last store made
	// the link empty with release ordering.
	if (!list_empty_careful(&wq_entry->entry)) {
		irqsave_guard g(&wq_head->lock);
		list_del_init(&wq_entry->entry);
	}
}

static int do_wait_intr_common(wait_queue_head *wq_head, wait_queue_entry *wq_entry, bool irq)
	ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (list_empty(&wq_entry->entry))
		__add_wait_queue_entry_tail(wq_head, wq_entry);
	set_current_state(TASK_INTERRUPTIBLE);
	if (signal_pending(current))
		return -ERESTARTSYS;
	if (irq)
		spin_unlock_irq(&wq_head->lock);
	else
		spin_unlock(&wq_head->lock);
	schedule();
	if (irq)
		spin_lock_irq(&wq_head->lock);
	else
		spin_lock(&wq_head->lock);
	return 0;
}

int do_wait_intr(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	return do_wait_intr_common(wq_head, wq_entry, false);
}

int do_wait_intr_irq(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	return do_wait_intr_common(wq_head, wq_entry, true);
}

int default_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *)
{
	WARN_ON_ONCE(wake_flags & ~(WF_SYNC | WF_VENDOR));
	return try_to_wake_up((task_struct *)wq_entry->private_, mode, wake_flags);
}

int autoremove_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key)
{
	int ret = default_wake_function(wq_entry, mode, flags, key);
	if (ret) {
		// The empty link is the last store: finish_wait tests it unlocked.
		list_del(&wq_entry->entry);
		wq_entry->entry.prev = &wq_entry->entry;
		__atomic_store_n(&wq_entry->entry.next, &wq_entry->entry, __ATOMIC_RELEASE);
	}
	return ret;
}

int woken_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wq_entry->flags |= WQ_FLAG_WOKEN;
	return default_wake_function(wq_entry, mode, flags, key);
}

// The kernel-thread stop request is not checked until kernel threads exist.
long wait_woken(wait_queue_entry *wq_entry, unsigned int mode, long timeout)
{
	set_current_state(mode);
	if (!(__atomic_load_n(&wq_entry->flags, __ATOMIC_RELAXED) & WQ_FLAG_WOKEN))
		timeout = schedule_timeout(timeout);
	__set_current_state(TASK_RUNNING);
	__atomic_fetch_and(&wq_entry->flags, ~WQ_FLAG_WOKEN, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return timeout;
}

} // namespace zorka
