// Counting semaphores: `down` takes a unit and sleeps while none is left,
// `up` gives one back or hands it straight to the longest waiter. No owner;
// `up` and `down_trylock` may run in interrupt context.
#pragma once

#include <zorka/list.h>
#include <zorka/spinlock.h>

namespace zorka {

struct semaphore {
	raw_spinlock_t lock;
	unsigned int count;
	list_head wait_list;
};

#define __SEMAPHORE_INITIALIZER(name, n) { __RAW_SPIN_LOCK_UNLOCKED((name).lock), (n), { &(name).wait_list, &(name).wait_list } }
#define DEFINE_SEMAPHORE(name) ::zorka::semaphore name = __SEMAPHORE_INITIALIZER(name, 1)

inline void sema_init(semaphore *sem, int val)
{
	raw_spin_lock_init(&sem->lock);
	sem->count = (unsigned int)val;
	INIT_LIST_HEAD(&sem->wait_list);
}

void down(semaphore *sem);
[[nodiscard]] int down_interruptible(semaphore *sem);
[[nodiscard]] int down_killable(semaphore *sem);
// 0 when a unit was taken, 1 when none was left.
[[nodiscard]] int down_trylock(semaphore *sem);
// 0, or -ETIME when `timeout` jiffies pass first.
[[nodiscard]] int down_timeout(semaphore *sem, long timeout);
void up(semaphore *sem);

} // namespace zorka
