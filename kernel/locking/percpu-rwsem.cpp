// Per-CPU reader/writer semaphores: the slow paths.
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/kernel.h>
#include <zorka/percpu-rwsem.h>
#include <zorka/percpu.h>
#include <zorka/sched.h>
#include <zorka/slab.h>
#include <zorka/workqueue.h>

namespace zorka {

int __percpu_init_rwsem(percpu_rw_semaphore *sem, const char *, lock_class_key *)
{
	sem->read_count = (unsigned int *)__alloc_percpu(sizeof(unsigned int), alignof(unsigned int));
	if (unlikely(!sem->read_count))
		return -ENOMEM;
	rcu_sync_init(&sem->rss);
	rcuwait_init(&sem->writer);
	init_waitqueue_head(&sem->waiters);
	atomic_set(&sem->block, 0);
	return 0;
}

void percpu_free_rwsem(percpu_rw_semaphore *sem)
{
	// Also safe on a zeroed semaphore whose initialisation never ran or
	// failed, and on one freed already.
	if (!sem->read_count)
		return;
	rcu_sync_dtor(&sem->rss);
	free_percpu(sem->read_count);
	sem->read_count = nullptr;
}

namespace {

constinit spinlock_t destroy_list_lock = {0};
constinit list_head destroy_list = LIST_HEAD_INIT(destroy_list);

void destroy_list_workfn(work_struct *)
{
	LIST_HEAD(to_free);
	{
		irqsave_guard g(&destroy_list_lock);
		list_splice_init(&destroy_list, &to_free);
	}
	while (!list_empty(&to_free)) {
		auto *sem = list_first_entry(&to_free, percpu_rw_semaphore, destroy_list_entry);
		list_del(&sem->destroy_list_entry);
		percpu_free_rwsem(sem);
		kfree(sem);
	}
}

constinit work_struct destroy_list_work = {
	{(long)WORK_STRUCT_NO_POOL}, LIST_HEAD_INIT(destroy_list_work.entry), destroy_list_workfn};

// Either the writer sees our increment in its sum, or we see `block` and
// back out: the barrier and the writer's fully ordered exchange of `block`
// before its sum make that so.
bool __percpu_down_read_trylock(percpu_rw_semaphore *sem)
{
	__this_cpu_add(*sem->read_count, 1U);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (likely(!__atomic_load_n(&sem->block.counter, __ATOMIC_ACQUIRE)))
		return true;
	__this_cpu_sub(*sem->read_count, 1U);
	// Our dip may be the one the writer waits for.
	rcuwait_wake_up(&sem->writer);
	return false;
}

bool __percpu_down_write_trylock(percpu_rw_semaphore *sem)
{
	if (atomic_read(&sem->block))
		return false;
	return __atomic_exchange_n(&sem->block.counter, 1, __ATOMIC_SEQ_CST) == 0;
}

bool __percpu_rwsem_trylock(percpu_rw_semaphore *sem, bool reader)
{
	if (reader) {
		preempt_disable();
		bool ret = __percpu_down_read_trylock(sem);
		preempt_enable();
		return ret;
	}
	return __percpu_down_write_trylock(sem);
}

// Called under the waiters' lock for each entry in order. Taking the lock
// on the sleeper's behalf and handing it over avoids a thundering herd and
// keeps arrival order: queued readers up to the first writer, or that
// writer alone.
int percpu_rwsem_wake_function(wait_queue_entry *wq_entry, unsigned int, int, void *key)
{
	bool reader = wq_entry->flags & WQ_FLAG_CUSTOM;
	auto *sem = (percpu_rw_semaphore *)key;
	auto *p = (task_struct *)wq_entry->private_;

	if (!__percpu_rwsem_trylock(sem, reader))
		return 1;

	get_task_struct(p);
	list_del_init(&wq_entry->entry);
	__atomic_store_n(&wq_entry->private_, nullptr, __ATOMIC_RELEASE);
	try_to_wake_up(p, TASK_NORMAL, 0);
	put_task_struct(p);
	return !reader;
}

void percpu_rwsem_wait(percpu_rw_semaphore *sem, bool reader)
{
	wait_queue_entry wq_entry;
	init_waitqueue_func_entry(&wq_entry, percpu_rwsem_wake_function);
	wq_entry.private_ = current;
	bool wait;

	spin_lock_irq(&sem->waiters.lock);
	// Retry under the lock so that a release that ran before we queued
	// cannot leave us asleep.
	wait = !__percpu_rwsem_trylock(sem, reader);
	if (wait) {
		wq_entry.flags |= WQ_FLAG_EXCLUSIVE | (reader ? WQ_FLAG_CUSTOM : 0);
		__add_wait_queue_entry_tail(&sem->waiters, &wq_entry);
	}
	spin_unlock_irq(&sem->waiters.lock);

	while (wait) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&wq_entry.private_, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

unsigned int readers_active_check(percpu_rw_semaphore *sem)
{
	unsigned int sum = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		sum += __atomic_load_n(per_cpu_ptr(sem->read_count, cpu), __ATOMIC_RELAXED);
	return sum;
}

} // namespace

bool __percpu_down_read(percpu_rw_semaphore *sem, bool try_)
{
	if (__percpu_down_read_trylock(sem))
		return true;
	if (try_)
		return false;
	preempt_enable();
	percpu_rwsem_wait(sem, true);
	preempt_disable();
	return true;
}

void percpu_down_write(percpu_rw_semaphore *sem)
{
	// Readers on the fast path finish; later ones take the slow path and
	// look at `block`.
	rcu_sync_enter(&sem->rss);

	if (!__percpu_down_write_trylock(sem))
		percpu_rwsem_wait(sem, false);

	// `block` is set: new readers back out. Wait for the ones inside.
	__atomic_store_n(&sem->writer.task, current, __ATOMIC_RELEASE);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (readers_active_check(sem) == 0) {
			// Orders the readers' critical sections before ours.
			__atomic_thread_fence(__ATOMIC_SEQ_CST);
			break;
		}
		schedule();
	}
	__atomic_store_n(&sem->writer.task, (task_struct *)nullptr, __ATOMIC_RELAXED);
	__set_current_state(TASK_RUNNING);
}

void percpu_up_write(percpu_rw_semaphore *sem)
{
	__atomic_store_n(&sem->block.counter, 0, __ATOMIC_RELEASE);
	__wake_up(&sem->waiters, TASK_NORMAL, 1, sem);
	rcu_sync_exit(&sem->rss);
}

void percpu_rwsem_async_destroy(percpu_rw_semaphore *sem)
{
	{
		irqsave_guard g(&destroy_list_lock);
		list_add_tail(&sem->destroy_list_entry, &destroy_list);
	}
	schedule_work(&destroy_list_work);
}

} // namespace zorka
