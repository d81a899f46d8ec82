// Lock-less lists: shared cases, and concurrent producers against one
// consumer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host_test.h"

#include "llist_cases.h"

using namespace zorka;
using llist_cases::job;

TEST(llist, concurrent_producers_lose_nothing_and_keep_their_order)
{
	constexpr int producers = 4, per = 20000;
	std::vector<job> jobs(producers * per);
	LLIST_HEAD(head);
	std::atomic<int> done{0};
	std::atomic<long> empty_reports{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < producers; t++)
		threads.emplace_back([&, t] {
			for (int i = 0; i < per; i++) {
				job *j = &jobs[t * per + i];
				j->id = t * per + i;
				if (llist_add(&j->node, &head))
					empty_reports++;
			}
			done++;
		});

	std::vector<int> last(producers, -1);
	long taken = 0, batches = 0;
	for (;;) {
		bool finished = done.load() == producers;
		llist_node *all = llist_del_all(&head);
		if (all)
			batches++;
		job *pos;
		// Arrival order: each producer's jobs in the order it pushed them.
		llist_for_each_entry(pos, llist_reverse_order(all), node) {
			int t = pos->id / per;
			ASSERT_GT(pos->id, last[t]);
			last[t] = pos->id;
			taken++;
		}
		if (finished && !all)
			break;
	}
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(taken, (long)producers * per);
	// Every non-empty detach was preceded by exactly one push onto empty.
	EXPECT_EQ(empty_reports.load(), batches);
}
