// Sleeping locks with host threads as tasks (tests/host/sched.cpp): the
// owner-word hand-off of mutexes, the count arithmetic of reader/writer
// semaphores and the arrival order of semaphores.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "host_test.h"

#include <zorka/errno.h>
#include <zorka/mutex.h>
#include <zorka/rwsem.h>
#include <zorka/semaphore.h>
#include <zorka/sched.h>

using namespace zorka;

namespace {

void wait_for(const std::function<bool()> &cond)
{
	while (!cond())
		std::this_thread::yield();
}

unsigned long owner(mutex *m) { return (unsigned long)__atomic_load_n(&m->owner.counter, __ATOMIC_ACQUIRE); }
long count(rw_semaphore *s) { return __atomic_load_n(&s->count.counter, __ATOMIC_ACQUIRE); }

// The task of a host thread, read from inside it.
struct thread_task {
	std::atomic<task_struct *> task{nullptr};
	void set() { task = current; }
	task_struct *get() { wait_for([&] { return task.load() != nullptr; }); return task; }
};

} // namespace

TEST(mutex, contention_keeps_counter_exact)
{
	DEFINE_MUTEX(m);
	long counter = 0;
	std::vector<std::thread> threads;
	for (int t = 0; t < 6; t++)
		threads.emplace_back([&] {
			for (int i = 0; i < 20000; i++) {
				mutex_guard g(&m);
				counter++;
			}
		});
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(counter, 6 * 20000);
	EXPECT_EQ(owner(&m), 0u);
	EXPECT_TRUE(list_empty(&m.wait_list));
}

// A waiter that has slept once and is first asks for a hand-off; the next
// unlock passes the lock to it with the pick-up flag, which only it may
// clear (mutex_trylock by another task fails).
TEST(mutex, first_waiter_gets_the_lock_handed_over)
{
	DEFINE_MUTEX(m);
	mutex_lock(&m);
	unsigned long me = (unsigned long)current;
	EXPECT_EQ(owner(&m), me);
	// The holder is off its CPU: contenders sleep instead of spinning.
	current->on_cpu = 0;

	thread_task waiter_task;
	std::atomic<bool> got{false}, release{false};
	std::thread waiter([&] {
		waiter_task.set();
		mutex_lock(&m);
		got = true;
		wait_for([&] { return release.load(); });
		mutex_unlock(&m);
	});
	task_struct *w = waiter_task.get();

	// Queued: the waiters flag goes up. To make it sleep once and come
	// back, wake it by hand: it then finds itself first and sets hand-off.
	wait_for([&] { return owner(&m) & MUTEX_FLAG_WAITERS; });
	wait_for([&] { return __atomic_load_n(&w->__state, __ATOMIC_ACQUIRE) == TASK_UNINTERRUPTIBLE; });
	wake_up_process(w);
	wait_for([&] { return owner(&m) & MUTEX_FLAG_HANDOFF; });
	EXPECT_EQ(owner(&m), me | MUTEX_FLAG_WAITERS | MUTEX_FLAG_HANDOFF);

	// A third task cannot take it in between.
	std::thread([&] { EXPECT_EQ(mutex_trylock(&m), 0); }).join();

	mutex_unlock(&m);
	wait_for([&] { return got.load(); });
	EXPECT_EQ(owner(&m) & ~MUTEX_FLAGS, (unsigned long)w);
	EXPECT_FALSE(owner(&m) & (MUTEX_FLAG_HANDOFF | MUTEX_FLAG_PICKUP));
	release = true;
	waiter.join();
	EXPECT_EQ(owner(&m), 0u);
	current->on_cpu = 1;
}

TEST(mutex, trylock_completes_a_pick_up_only_for_its_task)
{
	DEFINE_MUTEX(m);
	unsigned long me = (unsigned long)current;
	__atomic_store_n(&m.owner.counter, (long)(me | MUTEX_FLAG_PICKUP), __ATOMIC_RELEASE);
	std::thread([&] { EXPECT_EQ(mutex_trylock(&m), 0); }).join();
	EXPECT_EQ(mutex_trylock(&m), 1);
	EXPECT_EQ(owner(&m), me);
	mutex_unlock(&m);
	EXPECT_EQ(owner(&m), 0u);
}

TEST(mutex, interruptible_lock_returns_eintr_and_cleans_up)
{
	DEFINE_MUTEX(m);
	mutex_lock(&m);
	current->on_cpu = 0;
	thread_task tt;
	std::atomic<int> ret{1};
	std::thread t([&] {
		tt.set();
		ret = mutex_lock_interruptible(&m);
	});
	task_struct *w = tt.get();
	wait_for([&] { return __atomic_load_n(&w->__state, __ATOMIC_ACQUIRE) == TASK_INTERRUPTIBLE; });
	set_tsk_thread_flag(w, THREAD_FLAG_SIGNAL);
	wake_up_process(w);
	t.join();
	EXPECT_EQ(ret.load(), -EINTR);
	EXPECT_EQ(owner(&m), (unsigned long)current); // flags gone with the last waiter
	EXPECT_TRUE(list_empty(&m.wait_list));
	mutex_unlock(&m);
	current->on_cpu = 1;
}

TEST(mutex, atomic_dec_and_mutex_lock_takes_it_only_at_zero)
{
	DEFINE_MUTEX(m);
	atomic_t c = ATOMIC_INIT(3);
	EXPECT_EQ(atomic_dec_and_mutex_lock(&c, &m), 0);
	EXPECT_EQ(c.counter, 2);
	EXPECT_FALSE(mutex_is_locked(&m));
	c.counter = 1;
	EXPECT_EQ(atomic_dec_and_mutex_lock(&c, &m), 1);
	EXPECT_EQ(c.counter, 0);
	EXPECT_TRUE(mutex_is_locked(&m));
	mutex_unlock(&m);
}

TEST(rwsem, count_word_through_read_and_write_holds)
{
	DECLARE_RWSEM(s);
	down_read(&s);
	down_read(&s);
	EXPECT_EQ(count(&s), 2 * RWSEM_READER_BIAS);
	EXPECT_EQ(down_write_trylock(&s), 0);
	up_read(&s);
	up_read(&s);
	EXPECT_EQ(count(&s), 0);

	down_write(&s);
	EXPECT_EQ(count(&s), RWSEM_WRITER_LOCKED);
	EXPECT_EQ(down_read_trylock(&s), 0);
	EXPECT_EQ(count(&s), RWSEM_WRITER_LOCKED); // a failed trylock leaves no unit behind
	downgrade_write(&s);
	EXPECT_EQ(count(&s), RWSEM_READER_BIAS);
	EXPECT_TRUE(s.owner.counter & RWSEM_READER_OWNED);
	up_read(&s);
	EXPECT_EQ(count(&s), 0);

	// Only the waiters flag: readers must not steal past the queue.
	s.count.counter = RWSEM_FLAG_WAITERS;
	EXPECT_EQ(down_read_trylock(&s), 0);
	EXPECT_EQ(count(&s), RWSEM_FLAG_WAITERS);
}

// 300 readers queue behind a writer: the writer's release grants 256 in one
// batch, and the rest when the last of those leaves.
TEST(rwsem, readers_are_granted_in_batches_of_256)
{
	DECLARE_RWSEM(s);
	down_write(&s);
	constexpr int N = 300;
	std::atomic<int> in{0};
	std::atomic<bool> release{false};
	std::vector<std::thread> readers;
	for (int i = 0; i < N; i++)
		readers.emplace_back([&] {
			down_read(&s);
			in++;
			wait_for([&] { return release.load(); });
			up_read(&s);
		});
	wait_for([&] { return list_count_nodes(&s.wait_list) == N; });
	EXPECT_EQ(count(&s), RWSEM_WRITER_LOCKED | RWSEM_FLAG_WAITERS);

	up_write(&s);
	wait_for([&] { return in.load() == MAX_READERS_WAKEUP; });
	EXPECT_EQ(list_count_nodes(&s.wait_list), (size_t)(N - MAX_READERS_WAKEUP));
	EXPECT_EQ(count(&s), MAX_READERS_WAKEUP * RWSEM_READER_BIAS | RWSEM_FLAG_WAITERS);

	release = true;
	for (auto &t : readers)
		t.join();
	EXPECT_EQ(in.load(), N);
	EXPECT_EQ(count(&s), 0);
}

TEST(rwsem, readers_and_writers_exclude_each_other)
{
	DECLARE_RWSEM(s);
	long value = 0;
	std::atomic<long> torn{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 6; t++)
		threads.emplace_back([&, t] {
			for (int i = 0; i < 5000; i++) {
				if ((i + t) % 3 == 0) {
					down_write(&s);
					value++;
					value++;
					up_write(&s);
				} else {
					down_read(&s);
					if (value & 1)
						torn++;
					up_read(&s);
				}
			}
		});
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(torn.load(), 0);
	EXPECT_EQ(value, 2 * 6 * 5000 / 3);
	EXPECT_EQ(count(&s), 0);
}

TEST(semaphore, units_and_arrival_order)
{
	semaphore sem;
	sema_init(&sem, 1);
	EXPECT_EQ(down_trylock(&sem), 0);
	EXPECT_EQ(sem.count, 0u);
	EXPECT_EQ(down_trylock(&sem), 1);
	EXPECT_EQ(sem.count, 0u);
	EXPECT_EQ(down_timeout(&sem, 0), -ETIME);

	std::atomic<int> order{0}, a_at{-1}, b_at{-1};
	std::thread a([&] { down(&sem); a_at = order++; });
	wait_for([&] { return list_count_nodes(&sem.wait_list) == 1; });
	std::thread b([&] { down(&sem); b_at = order++; });
	wait_for([&] { return list_count_nodes(&sem.wait_list) == 2; });

	up(&sem);
	a.join();
	EXPECT_EQ(a_at.load(), 0);
	EXPECT_EQ(b_at.load(), -1); // the first up wakes A only
	EXPECT_EQ(sem.count, 0u);  // the unit went straight to the waiter
	up(&sem);
	b.join();
	EXPECT_EQ(b_at.load(), 1);
	up(&sem);
	EXPECT_EQ(sem.count, 1u);
}
