// Static keys: the enable count and its rules.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host_test.h"

#include <zorka/jump_label.h>

using namespace zorka;

namespace {

TEST(jump_label, keys_start_with_their_declared_value)
{
	static DEFINE_STATIC_KEY_TRUE(on);
	static DEFINE_STATIC_KEY_FALSE(off);
	EXPECT_TRUE(static_branch_likely(&on));
	EXPECT_FALSE(static_branch_unlikely(&off));
	EXPECT_EQ(on.key.type & JUMP_TYPE_TRUE, JUMP_TYPE_TRUE);
}

TEST(jump_label, increments_count_and_the_last_decrement_switches_off)
{
	static DEFINE_STATIC_KEY_FALSE(k);
	static_branch_inc(&k);
	static_branch_inc(&k);
	static_branch_dec(&k);
	EXPECT_TRUE(static_branch_unlikely(&k));
	EXPECT_EQ(static_key_count(&k.key), 1);
	static_branch_dec(&k);
	EXPECT_FALSE(static_branch_unlikely(&k));

	// An unbalanced decrement warns and leaves the count at 0.
	{
		zorka_test::expect_warnings w;
		static_branch_dec(&k);
		EXPECT_EQ(w.count(), 1);
	}
	EXPECT_EQ(static_key_count(&k.key), 0);
}

TEST(jump_label, enable_and_disable_are_for_plain_booleans)
{
	static DEFINE_STATIC_KEY_FALSE(k);
	static_branch_enable(&k);
	static_branch_enable(&k);
	EXPECT_EQ(static_key_count(&k.key), 1);
	static_branch_disable(&k);
	static_branch_disable(&k); // on 0: nothing, no warning
	EXPECT_EQ(static_key_count(&k.key), 0);

	// Used as a counter as well: one warning report, count unchanged.
	static_branch_inc(&k);
	static_branch_inc(&k);
	zorka_test::expect_warnings w;
	static_branch_enable(&k);
	static_branch_disable(&k);
	EXPECT_EQ(static_key_count(&k.key), 2);
	EXPECT_GE(w.count(), 1);
}

TEST(jump_label, concurrent_users_keep_the_count_balanced)
{
	static DEFINE_STATIC_KEY_FALSE(k);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([] {
			for (int i = 0; i < 20000; i++) {
				static_branch_inc(&k);
				// While we hold a reference the key is on.
				EXPECT_TRUE(static_branch_unlikely(&k));
				static_branch_dec(&k);
			}
		});
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(static_key_count(&k.key), 0);
	EXPECT_EQ(__atomic_load_n(&k.key.enabled, __ATOMIC_RELAXED), 0);
}

} // namespace
