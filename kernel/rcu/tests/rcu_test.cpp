#include <gtest/gtest.h>

#include <vector>

#include "host_test.h"

#include <zorka/rcupdate.h>

namespace {

struct item {
	zorka::rcu_head rcu;
	int id;
};

std::vector<int> freed;

void free_item(zorka::rcu_head *head)
{
	auto *it = reinterpret_cast<item *>(head);
	freed.push_back(it->id);
	if (it->id == 1) {
		// A callback that queues another one: the barrier waits for it too.
		static item late = {{}, 99};
		zorka::call_rcu(&late.rcu, free_item);
	}
}

} // namespace

TEST(rcu, callbacks_wait_for_the_grace_period_and_run_in_order)
{
	freed.clear();
	item items[3] = {{{}, 0}, {{}, 1}, {{}, 2}};
	for (auto &it : items)
		zorka::call_rcu(&it.rcu, free_item);
	EXPECT_TRUE(freed.empty());
	zorka::rcu_barrier();
	EXPECT_EQ(freed, (std::vector<int>{0, 1, 2, 99}));
}

TEST(rcu, read_sections_nest)
{
	EXPECT_FALSE(zorka::rcu_read_lock_held());
	zorka::rcu_read_lock();
	zorka::rcu_read_lock();
	zorka::rcu_read_unlock();
	EXPECT_TRUE(zorka::rcu_read_lock_held());
	zorka::rcu_read_unlock();
	EXPECT_FALSE(zorka::rcu_read_lock_held());
}
