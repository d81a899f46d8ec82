// Run-once sections: the shared case, and two CPUs entering one section.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host_test.h"

#include "once_cases.h"

using namespace zorka;

TEST(once_threads, one_of_the_racers_runs_the_code)
{
	for (int round = 0; round < 200; round++) {
		bool done = false;
		static_key_true key = STATIC_KEY_TRUE_INIT;
		std::atomic<int> ran{0}, refused{0}, go{0};
		std::vector<std::thread> threads;
		for (int t = 0; t < 4; t++)
			threads.emplace_back([&] {
				while (!go.load())
					;
				unsigned long flags;
				if (static_branch_unlikely(&key) && __do_once_start(&done, &flags)) {
					ran++;
					__do_once_done(&done, &key, &flags, THIS_MODULE);
				} else {
					refused++;
				}
			});
		go = 1;
		for (auto &t : threads)
			t.join();
		ASSERT_EQ(ran.load(), 1);
		EXPECT_EQ(refused.load(), 3);
		EXPECT_FALSE(static_key_enabled(&key));
	}
}

TEST(once_keys, disabling_a_key_twice_is_harmless)
{
	static_key_true key = STATIC_KEY_TRUE_INIT;
	static_branch_disable(&key);
	static_branch_disable(&key);
	EXPECT_FALSE(static_key_enabled(&key));
	static_branch_enable(&key);
	EXPECT_TRUE(static_key_enabled(&key));
}
