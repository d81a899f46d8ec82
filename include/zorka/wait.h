// Wait queues.
//
// A head is a lock and a list of entries, each naming a waiting task and a
// wake function. The list holds, from the front: priority entries (oldest
// first), non-exclusive entries (newest first), exclusive entries (oldest
// first); a wake-up walks it calling the wake functions and stops after the
// given number of exclusive entries accepted.
#pragma once

#include <zorka/timer.h>
#include <zorka/errno.h>
#include <zorka/list.h>
#include <zorka/sched.h>
#include <zorka/sched/signal.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

// wait_queue_entry::flags
constexpr unsigned int WQ_FLAG_EXCLUSIVE = 0x01;
constexpr unsigned int WQ_FLAG_WOKEN = 0x02;
constexpr unsigned int WQ_FLAG_BOOKMARK = 0x04;
constexpr unsigned int WQ_FLAG_CUSTOM = 0x08;
constexpr unsigned int WQ_FLAG_DONE = 0x10;
constexpr unsigned int WQ_FLAG_PRIORITY = 0x20;

// Wake flags the wake functions here accept.
constexpr int WF_SYNC = 0x10;
constexpr int WF_VENDOR = 0x1000;

// Entries a bookmarked walk handles per lock hold, plus one.
constexpr int WAITQUEUE_WALK_BREAK_CNT = 64;

struct wait_queue_entry;
// Positive when the entry was woken, 0 when not (not counted), negative to
// stop the walk.
using wait_queue_func_t = int (*)(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);

struct wait_queue_entry {
	unsigned int flags;
	void *private_;
	wait_queue_func_t func;
	list_head entry;
};
using wait_queue_entry_t = wait_queue_entry;

struct wait_queue_head {
	spinlock_t lock;
	list_head head;
};
using wait_queue_head_t = wait_queue_head;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) { __SPIN_LOCK_UNLOCKED(name.lock), { &(name).head, &(name).head } }
#define DECLARE_WAIT_QUEUE_HEAD(name) ::zorka::wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

int default_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);
int autoremove_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);
int woken_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);

void __init_waitqueue_head(wait_queue_head *wq_head, const char *name, void *key);
inline void init_waitqueue_head(wait_queue_head *wq_head) { __init_waitqueue_head(wq_head, nullptr, nullptr); }

inline void init_waitqueue_func_entry(wait_queue_entry *wq_entry, wait_queue_func_t func)
{
	wq_entry->flags = 0;
	wq_entry->private_ = nullptr;
	wq_entry->func = func;
	INIT_LIST_HEAD(&wq_entry->entry);
}

inline void init_waitqueue_entry(wait_queue_entry *wq_entry, task_struct *p)
{
	init_waitqueue_func_entry(wq_entry, default_wake_function);
	wq_entry->private_ = p;
}

void init_wait_entry(wait_queue_entry *wq_entry, int flags);

#define DEFINE_WAIT_FUNC(name, function)                                        \
	::zorka::wait_queue_entry name = { 0, current, function, { &(name).entry, &(name).entry } }
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, ::zorka::autoremove_wake_function)

// Lock-free check: callers order it against their own condition.
inline bool waitqueue_active(wait_queue_head *wq_head) { return !list_empty(&wq_head->head); }

inline bool wq_has_sleeper(wait_queue_head *wq_head)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return waitqueue_active(wq_head);
}

void add_wait_queue(wait_queue_head *wq_head, wait_queue_entry *wq_entry);
void add_wait_queue_exclusive(wait_queue_head *wq_head, wait_queue_entry *wq_entry);
void add_wait_queue_priority(wait_queue_head *wq_head, wait_queue_entry *wq_entry);
void remove_wait_queue(wait_queue_head *wq_head, wait_queue_entry *wq_entry);
// With the head's lock held: after the leading priority entries.
void __add_wait_queue(wait_queue_head *wq_head, wait_queue_entry *wq_entry);

inline void __add_wait_queue_entry_tail(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	list_add_tail(&wq_entry->entry, &wq_head->head);
}

inline void __remove_wait_queue(wait_queue_head *, wait_queue_entry *wq_entry)
{
	list_del(&wq_entry->entry);
}

void prepare_to_wait(wait_queue_head *wq_head, wait_queue_entry *wq_entry, int state);
bool prepare_to_wait_exclusive(wait_queue_head *wq_head, wait_queue_entry *wq_entry, int state);
long prepare_to_wait_event(wait_queue_head *wq_head, wait_queue_entry *wq_entry, int state);
void finish_wait(wait_queue_head *wq_head, wait_queue_entry *wq_entry);
int do_wait_intr(wait_queue_head *wq_head, wait_queue_entry *wq_entry);
int do_wait_intr_irq(wait_queue_head *wq_head, wait_queue_entry *wq_entry);
long wait_woken(wait_queue_entry *wq_entry, unsigned int mode, long timeout);

void __wake_up(wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key);
void __wake_up_sync_key(wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_sync(wait_queue_head *wq_head, unsigned int mode);
void __wake_up_locked(wait_queue_head *wq_head, unsigned int mode, int nr);
void __wake_up_locked_key(wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_locked_sync_key(wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_locked_key_bookmark(wait_queue_head *wq_head, unsigned int mode, void *key,
				   wait_queue_entry *bookmark);
void __wake_up_pollfree(wait_queue_head *wq_head);
// The walk itself, lock held; returns the exclusive budget left.
int __wake_up_common(wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, int wake_flags,
		     void *key, wait_queue_entry *bookmark);

inline void wake_up(wait_queue_head *wq) { __wake_up(wq, TASK_NORMAL, 1, nullptr); }
inline void wake_up_nr(wait_queue_head *wq, int nr) { __wake_up(wq, TASK_NORMAL, nr, nullptr); }
inline void wake_up_all(wait_queue_head *wq) { __wake_up(wq, TASK_NORMAL, 0, nullptr); }
inline void wake_up_interruptible(wait_queue_head *wq) { __wake_up(wq, TASK_INTERRUPTIBLE, 1, nullptr); }
inline void wake_up_interruptible_all(wait_queue_head *wq) { __wake_up(wq, TASK_INTERRUPTIBLE, 0, nullptr); }
inline void wake_up_locked(wait_queue_head *wq) { __wake_up_locked(wq, TASK_NORMAL, 1); }
inline void wake_up_all_locked(wait_queue_head *wq) { __wake_up_locked(wq, TASK_NORMAL, 0); }

// Sleeps until `condition` holds; `state` decides which signals end the wait
// (then -ERESTARTSYS). Exclusive waiters queue at the tail.
#define ___wait_event(wq_head, condition, state, exclusive)                             \
	({                                                                             \
		long __ret = 0;                                                         \
		::zorka::wait_queue_entry __wq_entry;                                   \
		::zorka::init_wait_entry(&__wq_entry, (exclusive) ? ::zorka::WQ_FLAG_EXCLUSIVE : 0); \
		for (;;) {                                                              \
			long __int = ::zorka::prepare_to_wait_event(&(wq_head), &__wq_entry, (state)); \
			if (condition)                                                  \
				break;                                                  \
			if (__int) {                                                    \
				__ret = __int;                                          \
				break;                                                  \
			}                                                               \
			::zorka::schedule();                                            \
		}                                                                       \
		::zorka::finish_wait(&(wq_head), &__wq_entry);                          \
		__ret;                                                                  \
	})

#define wait_event(wq_head, condition)                                                  \
	do {                                                                            \
		if (!(condition))                                                       \
			(void)___wait_event(wq_head, condition, ::zorka::TASK_UNINTERRUPTIBLE, 0); \
	} while (0)
#define wait_event_exclusive(wq_head, condition)                                        \
	do {                                                                            \
		if (!(condition))                                                       \
			(void)___wait_event(wq_head, condition, ::zorka::TASK_UNINTERRUPTIBLE, 1); \
	} while (0)
#define wait_event_interruptible(wq_head, condition)                                    \
	((condition) ? 0 : (int)___wait_event(wq_head, condition, ::zorka::TASK_INTERRUPTIBLE, 0))
#define wait_event_killable(wq_head, condition)                                         \
	((condition) ? 0 : (int)___wait_event(wq_head, condition, ::zorka::TASK_KILLABLE, 0))

} // namespace zorka

// Completions are built on the simple wait queues.
#include <zorka/completion.h>
