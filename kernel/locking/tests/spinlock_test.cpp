#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host_test.h"

#include <zorka/spinlock.h>

TEST(spinlock, excludes_concurrent_holders)
{
	zorka::spinlock_t lock;
	zorka::spin_lock_init(&lock);
	long counter = 0; // a plain, non-atomic counter: only the lock protects it
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([&] {
			for (int i = 0; i < 100000; i++) {
				zorka::spin_guard g(&lock);
				counter++;
			}
		});
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(counter, 400000);
	EXPECT_FALSE(zorka::spin_is_locked(&lock));
}

TEST(spinlock, trylock_fails_while_held)
{
	zorka::spinlock_t lock;
	zorka::spin_lock_init(&lock);
	ASSERT_TRUE(zorka::spin_trylock(&lock));
	EXPECT_FALSE(zorka::spin_trylock(&lock));
	zorka::spin_unlock(&lock);
	EXPECT_TRUE(zorka::spin_trylock(&lock));
	zorka::spin_unlock(&lock);
}
