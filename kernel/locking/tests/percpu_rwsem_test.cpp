// Per-CPU reader/writer semaphores with host threads as tasks on CPUs of
// their own: exclusion, waiting for readers, and the hand-off order.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "host_test.h"

#include <zorka/cpumask.h>
#include <zorka/percpu-rwsem.h>
#include <zorka/slab.h>

using namespace zorka;

namespace {

constexpr unsigned int CPUS = 4;

[[maybe_unused]] const bool per_cpu_units = (zorka_test::setup_host_per_cpu_areas(), true);

void wait_for(const std::function<bool()> &cond)
{
	while (!cond())
		std::this_thread::yield();
}

// Long enough for a thread that could go on to have done so.
void settle()
{
	for (int i = 0; i < 2000; i++)
		std::this_thread::yield();
}

int queued(percpu_rw_semaphore *sem)
{
	irqsave_guard g(&sem->waiters.lock);
	int n = 0;
	for (list_head *p = sem->waiters.head.next; p != &sem->waiters.head; p = p->next)
		n++;
	return n;
}

int count_on(percpu_rw_semaphore *sem, unsigned int cpu)
{
	return (int)__atomic_load_n(per_cpu_ptr(sem->read_count, cpu), __ATOMIC_ACQUIRE);
}

struct percpu_rwsem_test : ::testing::Test {
	percpu_rw_semaphore sem;
	void SetUp() override
	{
		for (unsigned int c = 1; c < CPUS; c++)
			set_cpu_possible(c, true);
		rcu_barrier();
		ASSERT_EQ(percpu_init_rwsem(&sem), 0);
	}
	void TearDown() override
	{
		rcu_barrier();
		percpu_free_rwsem(&sem);
		for (unsigned int c = 1; c < CPUS; c++)
			set_cpu_possible(c, false);
		host_cpu_id = 0;
	}
};

// A thread on `cpu` that runs `fn` and says when it is done.
struct on_cpu {
	std::atomic<bool> done{false};
	std::thread t;
	on_cpu(unsigned int cpu, std::function<void()> fn)
		: t([this, cpu, fn] {
			  host_cpu_id = cpu;
			  fn();
			  done = true;
		  })
	{
	}
	~on_cpu() { t.join(); }
};

} // namespace

// Two readers hold the lock together; a writer waits for both, one of
// which releases on another CPU than it took the lock on (+1 on one CPU,
// -1 on another: the sum is what counts).
TEST_F(percpu_rwsem_test, readers_share_and_the_writer_waits_for_all)
{
	std::atomic<int> held{0};
	std::atomic<bool> drop1{false}, drop2{false};
	on_cpu r1(1, [&] {
		percpu_down_read(&sem);
		held++;
		wait_for([&] { return drop1.load(); });
		host_cpu_id = 2; // migrated while holding the lock
		percpu_up_read(&sem);
	});
	on_cpu r2(3, [&] {
		percpu_down_read(&sem);
		held++;
		wait_for([&] { return drop2.load(); });
		percpu_up_read(&sem);
	});
	wait_for([&] { return held == 2; });

	std::atomic<bool> writing{false};
	on_cpu w(0, [&] {
		percpu_down_write(&sem);
		writing = true;
		percpu_up_write(&sem);
	});
	wait_for([&] { return percpu_is_write_locked(&sem); });
	settle();
	EXPECT_FALSE(writing);

	drop1 = true;
	wait_for([&] { return r1.done.load(); });
	EXPECT_EQ(count_on(&sem, 1), 1);
	EXPECT_EQ(count_on(&sem, 2), -1);
	settle();
	EXPECT_FALSE(writing);

	drop2 = true;
	wait_for([&] { return writing.load(); });
}

TEST_F(percpu_rwsem_test, writer_excludes_readers_and_writers)
{
	percpu_down_write(&sem);
	EXPECT_FALSE(percpu_down_read_trylock(&sem));
	for (unsigned int c = 0; c < CPUS; c++)
		EXPECT_EQ(count_on(&sem, c), 0);

	std::atomic<bool> read{false}, wrote{false};
	on_cpu r(1, [&] {
		percpu_down_read(&sem);
		read = true;
		percpu_up_read(&sem);
	});
	on_cpu w(2, [&] {
		wait_for([&] { return queued(&sem) == 1; });
		percpu_down_write(&sem);
		wrote = true;
		percpu_up_write(&sem);
	});
	wait_for([&] { return queued(&sem) == 2; });
	settle();
	EXPECT_FALSE(read);
	EXPECT_FALSE(wrote);

	percpu_up_write(&sem);
	wait_for([&] { return read && wrote; });
	EXPECT_EQ(queued(&sem), 0);
}

// Queued: three readers, a writer, a reader. A release admits the three
// readers and hands `block` to the writer, which then waits for them; the
// last reader stays queued until that writer releases.
TEST_F(percpu_rwsem_test, release_wakes_readers_up_to_the_first_writer)
{
	percpu_down_write(&sem);
	std::atomic<int> reading{0};
	std::atomic<bool> drop{false}, wrote{false}, last_read{false};
	std::vector<std::unique_ptr<on_cpu>> readers;
	for (int i = 0; i < 3; i++) {
		readers.push_back(std::make_unique<on_cpu>(1 + i % 3, [&] {
			percpu_down_read(&sem);
			reading++;
			wait_for([&] { return drop.load(); });
			percpu_up_read(&sem);
		}));
		wait_for([&] { return queued(&sem) == i + 1; });
	}
	on_cpu w(2, [&] {
		percpu_down_write(&sem);
		wrote = true;
		percpu_up_write(&sem);
	});
	wait_for([&] { return queued(&sem) == 4; });
	on_cpu last(3, [&] {
		percpu_down_read(&sem);
		last_read = true;
		percpu_up_read(&sem);
	});
	wait_for([&] { return queued(&sem) == 5; });

	percpu_up_write(&sem);
	wait_for([&] { return reading == 3; });
	EXPECT_EQ(queued(&sem), 1);
	EXPECT_TRUE(percpu_is_write_locked(&sem)); // handed to the writer
	settle();
	EXPECT_FALSE(wrote);
	EXPECT_FALSE(last_read);

	drop = true;
	wait_for([&] { return last_read.load(); });
	EXPECT_TRUE(wrote);
}

TEST_F(percpu_rwsem_test, free_is_idempotent_and_safe_on_a_zeroed_semaphore)
{
	percpu_rw_semaphore zeroed{};
	percpu_free_rwsem(&zeroed);
	percpu_free_rwsem(&sem);
	EXPECT_EQ(sem.read_count, nullptr);
	percpu_free_rwsem(&sem);
}

namespace {
DEFINE_STATIC_PERCPU_RWSEM(boot_sem);
} // namespace

// Usable without initialisation, as locks taken during boot are.
TEST(percpu_rwsem, static_semaphore_needs_no_init)
{
	percpu_down_read(&boot_sem);
	EXPECT_FALSE(percpu_is_write_locked(&boot_sem));
	percpu_up_read(&boot_sem);
	percpu_down_write(&boot_sem);
	EXPECT_FALSE(percpu_down_read_trylock(&boot_sem));
	percpu_up_write(&boot_sem);
	rcu_barrier();
	EXPECT_TRUE(rcu_sync_is_idle(&boot_sem.rss));
	EXPECT_TRUE(percpu_down_read_trylock(&boot_sem));
	percpu_up_read(&boot_sem);
}

TEST(percpu_rwsem, async_destroy_frees_the_semaphore)
{
	auto *sem = (percpu_rw_semaphore *)kzalloc(sizeof(percpu_rw_semaphore), GFP_KERNEL);
	ASSERT_NE(sem, nullptr);
	ASSERT_EQ(percpu_init_rwsem(sem), 0);
	// The leak checker fails the test if the semaphore is never freed.
	percpu_rwsem_async_destroy(sem);
}
