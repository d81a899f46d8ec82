// Simple wait queues: a raw lock and a list of waiting tasks, no wake
// functions; every waiter queues at the tail and is woken in order.
#pragma once

#include <zorka/list.h>
#include <zorka/sched.h>
#include <zorka/spinlock.h>

namespace zorka {

struct swait_queue_head {
	raw_spinlock_t lock;
	list_head task_list;
};

struct swait_queue {
	task_struct *task;
	list_head task_list;
};

#define __SWAIT_QUEUE_HEAD_INITIALIZER(name) { __RAW_SPIN_LOCK_UNLOCKED(name.lock), { &(name).task_list, &(name).task_list } }
#define DECLARE_SWAIT_QUEUE_HEAD(name) ::zorka::swait_queue_head name = __SWAIT_QUEUE_HEAD_INITIALIZER(name)

void __init_swait_queue_head(swait_queue_head *q, const char *name, void *key);
inline void init_swait_queue_head(swait_queue_head *q) { __init_swait_queue_head(q, nullptr, nullptr); }

inline void init_swait_queue(swait_queue *w)
{
	w->task = current;
	INIT_LIST_HEAD(&w->task_list);
}

inline bool swait_active(swait_queue_head *q) { return !list_empty(&q->task_list); }

void swake_up_locked(swait_queue_head *q);
void swake_up_all_locked(swait_queue_head *q);
void swake_up_one(swait_queue_head *q);
void swake_up_all(swait_queue_head *q);
void __prepare_to_swait(swait_queue_head *q, swait_queue *wait);
void prepare_to_swait_exclusive(swait_queue_head *q, swait_queue *wait, int state);
long prepare_to_swait_event(swait_queue_head *q, swait_queue *wait, int state);
void __finish_swait(swait_queue_head *q, swait_queue *wait);
void finish_swait(swait_queue_head *q, swait_queue *wait);

} // namespace zorka
