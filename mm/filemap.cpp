// Page lock and page-bit waits, and the waking side that unlocking uses.
#include <asm/processor.h>
#include <zorka/errno.h>
#include <zorka/pagemap.h>
#include <zorka/sched/signal.h>

namespace zorka {

constinit int sysctl_page_lock_unfairness = 5;

namespace {

constexpr unsigned int PAGE_WAIT_TABLE_BITS = 8;
constexpr unsigned int PAGE_WAIT_TABLE_SIZE = 1U << PAGE_WAIT_TABLE_BITS;

// Ready from the first instruction: each head's list points at itself.
struct page_wait_table_t {
	wait_queue_head heads[PAGE_WAIT_TABLE_SIZE];
	constexpr page_wait_table_t() : heads{}
	{
		for (auto &h : heads) {
			h.lock = raw_spinlock_t{0};
			h.head.next = &h.head;
			h.head.prev = &h.head;
		}
	}
};
constinit page_wait_table_t page_wait_table;

enum behavior { EXCLUSIVE, SHARED, DROP };

// The bit was obtained (exclusive) or found clear: no need to queue.
bool trylock_page_bit_common(page *page, int bit_nr, wait_queue_entry *wait)
{
	if (wait->flags & WQ_FLAG_EXCLUSIVE) {
		if (test_and_set_bit((unsigned long)bit_nr, &page->flags))
			return false;
	} else if (test_bit((unsigned long)bit_nr, &page->flags)) {
		return false;
	}
	wait->flags |= WQ_FLAG_WOKEN | WQ_FLAG_DONE;
	return true;
}

// Marks the task as waiting for I/O around the sleep.
void io_sleep()
{
	unsigned int old = current->in_iowait;
	current->in_iowait = 1;
	schedule();
	current->in_iowait = old;
}

int wait_on_page_bit_common(wait_queue_head *q, page *page, int bit_nr, unsigned int state, behavior behavior)
{
	int unfairness = READ_ONCE(sysctl_page_lock_unfairness);
	wait_page_queue wait_page;
	wait_queue_entry *wait = &wait_page.wait;
	unsigned int flags;

	init_wait_entry(wait, 0);
	wait->func = wake_page_function;
	wait_page.page_ = page;
	wait_page.bit_nr = bit_nr;

repeat:
	wait->flags = 0;
	if (behavior == EXCLUSIVE) {
		wait->flags = WQ_FLAG_EXCLUSIVE;
		if (--unfairness < 0)
			wait->flags |= WQ_FLAG_CUSTOM;
	}

	spin_lock_irq(&q->lock);
	set_bit(PG_waiters, &page->flags);
	if (!trylock_page_bit_common(page, bit_nr, wait))
		__add_wait_queue_entry_tail(q, wait);
	spin_unlock_irq(&q->lock);

	// The caller's reference may be the last: the page may go now.
	if (behavior == DROP)
		put_page(page);

	for (;;) {
		set_current_state(state);
		flags = __atomic_load_n(&wait->flags, __ATOMIC_ACQUIRE);
		if (!(flags & WQ_FLAG_WOKEN)) {
			if (signal_pending_state(state, current))
				break;
			io_sleep();
			continue;
		}
		if (behavior != EXCLUSIVE)
			break;
		if (flags & WQ_FLAG_DONE)
			break;
		// Woken, but someone else took the bit meanwhile: queue again,
		// at the tail, with a smaller budget.
		if (unlikely(test_and_set_bit((unsigned long)bit_nr, &page->flags)))
			goto repeat;
		wait->flags |= WQ_FLAG_DONE;
		break;
	}

	// The result is decided from the flags after the waiter is off the
	// queue: a hand-over that raced with a signal is kept.
	finish_wait(q, wait);
	if (behavior == EXCLUSIVE)
		return (wait->flags & WQ_FLAG_DONE) ? 0 : -EINTR;
	return (wait->flags & WQ_FLAG_WOKEN) ? 0 : -EINTR;
}

void wake_up_page_bit(page *page, int bit_nr)
{
	wait_queue_head *q = page_waitqueue(page);
	wait_page_key key = {page, bit_nr, 0};
	wait_queue_entry bookmark;
	unsigned long flags;

	bookmark.flags = 0;
	bookmark.private_ = nullptr;
	bookmark.func = nullptr;
	INIT_LIST_HEAD(&bookmark.entry);

	spin_lock_irqsave(&q->lock, flags);
	__wake_up_locked_key_bookmark(q, TASK_NORMAL, &key, &bookmark);
	while (bookmark.flags & WQ_FLAG_BOOKMARK) {
		// Long queue: let interrupts in between batches.
		spin_unlock_irqrestore(&q->lock, flags);
		cpu_relax();
		spin_lock_irqsave(&q->lock, flags);
		__wake_up_locked_key_bookmark(q, TASK_NORMAL, &key, &bookmark);
	}
	// No waiter of this page left (it may share the queue with others).
	if (!waitqueue_active(q) || !key.page_match)
		clear_bit(PG_waiters, &page->flags);
	spin_unlock_irqrestore(&q->lock, flags);
}

} // namespace

wait_queue_head *page_waitqueue(page *page)
{
	return &page_wait_table.heads[((unsigned long)page * 0x61C8864680B583EBULL) >> (64 - PAGE_WAIT_TABLE_BITS)];
}

int wake_page_function(wait_queue_entry *wait, unsigned int mode, int, void *arg)
{
	auto *key = (wait_page_key *)arg;
	auto *wait_page = container_of(wait, wait_page_queue, wait);

	if (wait_page->page_ != key->page_)
		return 0;
	key->page_match = 1;
	if (wait_page->bit_nr != key->bit_nr)
		return 0;

	unsigned int flags = wait->flags;
	if (flags & WQ_FLAG_EXCLUSIVE) {
		if (test_bit((unsigned long)key->bit_nr, &key->page_->flags))
			return -1;
		// Hand-off: take the bit for the waiter.
		if (flags & WQ_FLAG_CUSTOM) {
			if (test_and_set_bit((unsigned long)key->bit_nr, &key->page_->flags))
				return -1;
			flags |= WQ_FLAG_DONE;
		}
	}
	__atomic_store_n(&wait->flags, flags | WQ_FLAG_WOKEN, __ATOMIC_RELEASE);
	try_to_wake_up((task_struct *)wait->private_, mode, 0);
	// The empty link is the last store: finish_wait tests it unlocked.
	list_del(&wait->entry);
	wait->entry.prev = &wait->entry;
	__atomic_store_n(&wait->entry.next, &wait->entry, __ATOMIC_RELEASE);
	return (flags & WQ_FLAG_EXCLUSIVE) != 0;
}

void __lock_page(page *page)
{
	wait_on_page_bit_common(page_waitqueue(page), page, PG_locked, TASK_UNINTERRUPTIBLE, EXCLUSIVE);
}

int __lock_page_killable(page *page)
{
	return wait_on_page_bit_common(page_waitqueue(page), page, PG_locked, TASK_KILLABLE, EXCLUSIVE);
}

void unlock_page(page *page)
{
	page = compound_head(page);
	clear_bit_unlock(PG_locked, &page->flags);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (test_bit(PG_waiters, &page->flags))
		wake_up_page_bit(page, PG_locked);
}

void wait_on_page_bit(page *page, int bit_nr)
{
	wait_on_page_bit_common(page_waitqueue(page), page, bit_nr, TASK_UNINTERRUPTIBLE, SHARED);
}

int wait_on_page_bit_killable(page *page, int bit_nr)
{
	return wait_on_page_bit_common(page_waitqueue(page), page, bit_nr, TASK_KILLABLE, SHARED);
}

void put_and_wait_on_page_locked(page *page, int state)
{
	page = compound_head(page);
	wait_on_page_bit_common(page_waitqueue(page), page, PG_locked, (unsigned int)state, DROP);
}

} // namespace zorka
