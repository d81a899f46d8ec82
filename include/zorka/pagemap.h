// The page lock and page-bit waits.
//
// Waiters of every page share 256 wait queues chosen by hashing the page's
// address; the page's waiters bit tells the unlocking side that a wake-up is
// needed. An exclusive waiter that keeps losing the lock to others asks, after
// "page_lock_unfairness" losses, for the waker to take it on its behalf.
#pragma once

#include <zorka/bitops.h>
#include <zorka/mm.h>
#include <zorka/wait.h>

namespace zorka {

extern int sysctl_page_lock_unfairness;

struct wait_page_key {
	page *page_;
	int bit_nr;
	int page_match;
};

struct wait_page_queue {
	page *page_;
	int bit_nr;
	wait_queue_entry wait;
};

wait_queue_head *page_waitqueue(page *page);
int wake_page_function(wait_queue_entry *wait, unsigned int mode, int sync, void *key);

inline bool PageLocked(page *page) { return test_bit(PG_locked, &compound_head(page)->flags); }
inline bool PageWaiters(page *page) { return test_bit(PG_waiters, &page->flags); }

inline bool trylock_page(page *page)
{
	return !test_and_set_bit_lock(PG_locked, &compound_head(page)->flags);
}

void __lock_page(page *page);
[[nodiscard]] int __lock_page_killable(page *page);
void unlock_page(page *page);
void wait_on_page_bit(page *page, int bit_nr);
[[nodiscard]] int wait_on_page_bit_killable(page *page, int bit_nr);
// Waits for the page to be unlocked, consuming the caller's reference.
void put_and_wait_on_page_locked(page *page, int state);

inline void lock_page(page *page)
{
	if (!trylock_page(page))
		__lock_page(compound_head(page));
}

inline int lock_page_killable(page *page)
{
	if (!trylock_page(page))
		return __lock_page_killable(compound_head(page));
	return 0;
}

inline void wait_on_page_locked(page *page) { wait_on_page_bit(compound_head(page), PG_locked); }

} // namespace zorka
