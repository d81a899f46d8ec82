// Wait queues and completions.
//
// Least form: a head is a lock and a list of entries; waking an entry runs
// its wake function, which for a task's entry wakes the task. Completions
// are a count and a wait queue of exclusive waiters.
#pragma once

#include <zorka/list.h>
#include <zorka/sched.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

constexpr unsigned int WQ_FLAG_EXCLUSIVE = 0x01;

struct wait_queue_entry;
// Non-zero when the entry was woken; negative stops the walk.
using wait_queue_func_t = int (*)(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);

struct wait_queue_entry {
	unsigned int flags;
	void *private_;
	wait_queue_func_t func;
	list_head entry;
};

struct wait_queue_head {
	spinlock_t lock;
	list_head head;
};

int default_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);
// Wakes and unlinks the entry.
int autoremove_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);

inline void init_waitqueue_head(wait_queue_head *wq_head)
{
	spin_lock_init(&wq_head->lock);
	INIT_LIST_HEAD(&wq_head->head);
}

inline void init_waitqueue_func_entry(wait_queue_entry *wq_entry, wait_queue_func_t func)
{
	wq_entry->flags = 0;
	wq_entry->private_ = nullptr;
	wq_entry->func = func;
	INIT_LIST_HEAD(&wq_entry->entry);
}

inline void init_wait_entry(wait_queue_entry *wq_entry, int flags)
{
	init_waitqueue_func_entry(wq_entry, autoremove_wake_function);
	wq_entry->flags = (unsigned int)flags;
}

// Lock-free check: callers order it against their own condition.
inline bool waitqueue_active(wait_queue_head *wq_head)
{
	return !list_empty(&wq_head->head);
}

void add_wait_queue(wait_queue_head *wq_head, wait_queue_entry *wq_entry);
void add_wait_queue_exclusive(wait_queue_head *wq_head, wait_queue_entry *wq_entry);
void remove_wait_queue(wait_queue_head *wq_head, wait_queue_entry *wq_entry);
void prepare_to_wait_exclusive(wait_queue_head *wq_head, wait_queue_entry *wq_entry, int state);
void finish_wait(wait_queue_head *wq_head, wait_queue_entry *wq_entry);

// Wakes every non-exclusive entry and up to nr_exclusive exclusive ones (0:
// all), under the queue lock.
void __wake_up(wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key);

// The same with the queue lock already held.
void __wake_up_locked(wait_queue_head *wq_head, unsigned int mode, int nr);

inline void init_waitqueue_entry(wait_queue_entry *wq_entry, task_struct *p)
{
	wq_entry->flags = 0;
	wq_entry->private_ = p;
	wq_entry->func = default_wake_function;
	INIT_LIST_HEAD(&wq_entry->entry);
}

inline void wake_up(wait_queue_head *wq) { __wake_up(wq, TASK_NORMAL, 1, nullptr); }
inline void wake_up_nr(wait_queue_head *wq, int nr) { __wake_up(wq, TASK_NORMAL, nr, nullptr); }
inline void wake_up_all(wait_queue_head *wq) { __wake_up(wq, TASK_NORMAL, 0, nullptr); }

// Completions: `done` counts completions not yet consumed; ~0U means
// completed for all.
struct completion {
	unsigned int done;
	wait_queue_head wait;
};

inline void init_completion(completion *x)
{
	x->done = 0;
	init_waitqueue_head(&x->wait);
}

inline void reinit_completion(completion *x) { x->done = 0; }

void complete(completion *x);
void complete_all(completion *x);
void wait_for_completion(completion *x);
// 0 when completed; -ERESTARTSYS when a fatal signal ended the wait.
[[nodiscard]] int wait_for_completion_killable(completion *x);
bool try_wait_for_completion(completion *x);
bool completion_done(completion *x);

} // namespace zorka
