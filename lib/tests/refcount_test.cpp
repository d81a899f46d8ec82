// Reference counts: the shared boundary cases, plus lockref under
// contention and the warning each saturation kind prints.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host_test.h"

#include "refcount_cases.h"

using namespace zorka;

TEST(lockref_threads, fast_and_locked_paths_agree)
{
	lockref lr = refcount_cases::make_lockref(1);
	constexpr int THREADS = 4, ROUNDS = 50000;
	std::vector<std::thread> threads;
	for (int t = 0; t < THREADS; t++)
		threads.emplace_back([&, t] {
			for (int i = 0; i < ROUNDS; i++) {
				if (t == 0) {
					// A lock holder changes the count directly.
					spin_guard g(&lr.lock);
					lr.count += 2;
					lr.count -= 1;
				} else {
					lockref_get(&lr);
					EXPECT_EQ(lockref_put_not_zero(&lr), 1);
				}
			}
		});
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(lr.count, 1 + ROUNDS);
	EXPECT_FALSE(spin_is_locked(&lr.lock));
}

TEST(lockref_threads, get_waits_for_the_lock_holder)
{
	lockref lr = refcount_cases::make_lockref(1);
	spin_lock(&lr.lock);
	std::atomic<bool> done{false};
	std::thread t([&] {
		lockref_get(&lr);
		done = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(done.load());
	lr.count = 10; // the holder's write must not be lost to a lock-free update
	spin_unlock(&lr.lock);
	t.join();
	EXPECT_EQ(lr.count, 11);
}

TEST(lockref_death, mark_dead_needs_the_lock)
{
	lockref lr = refcount_cases::make_lockref(1);
	EXPECT_DEATH(lockref_mark_dead(&lr), "kernel BUG");
}

TEST(refcount_threads, concurrent_gets_and_puts_release_once)
{
	refcount_cases::counted c = {KREF_INIT(1), 0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([&] {
			for (int i = 0; i < 20000; i++) {
				kref_get(&c.ref);
				kref_put(&c.ref, refcount_cases::release_counted);
			}
		});
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(c.released, 0);
	EXPECT_EQ(kref_put(&c.ref, refcount_cases::release_counted), 1);
	EXPECT_EQ(c.released, 1);
}
