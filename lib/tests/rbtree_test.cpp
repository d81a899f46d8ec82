// Red-black trees and timer queues: shared cases, and long random
// sequences against std::set and std::multimap with the invariants checked
// after every step.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include "rbtree_cases.h"
#include "timerqueue_cases.h"

using namespace zorka;
using rbtree_cases::knode;

TEST(rbtree, random_operations_match_std_set)
{
	const uint64_t seed = zorka_test_seed(0x7b7e);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	constexpr int N = 400;
	std::vector<knode> nodes(N), spare(N);
	std::vector<knode *> slot(N); // which of the two objects holds key i
	rb_root_cached root = RB_ROOT_CACHED;
	std::set<long> ref;
	for (int i = 0; i < N; i++) {
		nodes[i].key = spare[i].key = i;
		RB_CLEAR_NODE(&nodes[i].rb);
		slot[i] = &nodes[i];
	}
	auto find = [&](long k) {
		return rb_find(k, &root.rb_root, [](long key, const rb_node *n) {
			long nk = rbtree_cases::key_of(n);
			return key < nk ? -1 : key > nk ? 1 : 0;
		});
	};
	for (int step = 0; step < 40000; step++) {
		long k = rng() % N;
		knode *obj = slot[k];
		bool present = ref.count(k);
		ASSERT_EQ(find(k), present ? &obj->rb : nullptr);
		int op = rng() % 8;
		if (!present) {
			bool leftmost = ref.empty() || k < *ref.begin();
			rb_node *r = rb_add_cached(&obj->rb, &root, rbtree_cases::less);
			ASSERT_EQ(r, leftmost ? &obj->rb : nullptr);
			ref.insert(k);
		} else if (op == 0) {
			// Swap the object holding k for its twin.
			knode *twin = obj == &nodes[k] ? &spare[k] : &nodes[k];
			rb_replace_node_cached(&obj->rb, &twin->rb, &root);
			RB_CLEAR_NODE(&obj->rb);
			slot[k] = twin;
		} else {
			rb_erase_cached(&obj->rb, &root);
			RB_CLEAR_NODE(&obj->rb);
			ref.erase(k);
		}
		ASSERT_EQ(rbtree_cases::check(&root.rb_root), (int)ref.size());
		ASSERT_EQ(rb_first_cached(&root), rb_first(&root.rb_root));
		auto it = ref.begin();
		for (rb_node *p = rb_first(&root.rb_root); p; p = rb_next(p), ++it) {
			ASSERT_NE(it, ref.end());
			ASSERT_EQ(rbtree_cases::key_of(p), *it);
			ASSERT_EQ(p, &slot[*it]->rb);
		}
		ASSERT_EQ(it, ref.end());
		auto rit = ref.rbegin();
		for (rb_node *p = rb_last(&root.rb_root); p; p = rb_prev(p), ++rit)
			ASSERT_EQ(rbtree_cases::key_of(p), *rit);
	}
	// A post-order walk visits every node once.
	size_t visited = 0;
	for (rb_node *p = rb_first_postorder(&root.rb_root); p; p = rb_next_postorder(p))
		visited++;
	EXPECT_EQ(visited, ref.size());
}

TEST(timerqueue, random_operations_match_multimap)
{
	const uint64_t seed = zorka_test_seed(0x71e5);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	constexpr int N = 300;
	std::vector<timerqueue_node> nodes(N);
	std::multimap<ktime_t, int> ref; // equal keys keep insertion order
	timerqueue_head head;
	timerqueue_init_head(&head);
	for (auto &n : nodes)
		timerqueue_init(&n);
	for (int step = 0; step < 40000; step++) {
		int i = rng() % N;
		if (!timerqueue_node_queued(&nodes[i])) {
			// Few distinct times, negative ones included.
			nodes[i].expires = (ktime_t)(rng() % 64) - 16;
			bool earliest = ref.empty() || nodes[i].expires < ref.begin()->first;
			ASSERT_EQ(timerqueue_add(&head, &nodes[i]), earliest);
			ref.emplace(nodes[i].expires, i);
		} else {
			auto range = ref.equal_range(nodes[i].expires);
			auto at = std::find_if(range.first, range.second,
					       [&](auto &e) { return e.second == i; });
			ASSERT_NE(at, range.second);
			ref.erase(at);
			ASSERT_EQ(timerqueue_del(&head, &nodes[i]), !ref.empty());
		}
		timerqueue_node *t = timerqueue_getnext(&head);
		ASSERT_EQ(t, ref.empty() ? nullptr : &nodes[ref.begin()->second]);
		if (step % 16 == 0) {
			for (auto &e : ref) {
				ASSERT_EQ(t, &nodes[e.second]);
				t = timerqueue_iterate_next(t);
			}
			ASSERT_EQ(t, nullptr);
			ASSERT_GE(rbtree_check::tree(&head.rb_root.rb_root, [](const rb_node *n) {
				return (long)rb_entry(n, timerqueue_node, node)->expires;
			}), 0);
		}
	}
}

TEST(timerqueue, removing_an_unqueued_node_warns_and_leaves_the_queue_alone)
{
	timerqueue_head head;
	timerqueue_node a, b;
	timerqueue_init_head(&head);
	timerqueue_init(&a);
	timerqueue_init(&b);
	a.expires = 1;
	b.expires = 2;
	timerqueue_add(&head, &a);
	timerqueue_add(&head, &b);
	ASSERT_TRUE(timerqueue_del(&head, &a));
	// a's child links are stale; following them would corrupt the queue.
	zorka_test::expect_warnings w;
	EXPECT_TRUE(timerqueue_del(&head, &a));
	EXPECT_EQ(w.count(), 1);
	EXPECT_EQ(timerqueue_getnext(&head), &b);
	EXPECT_EQ(rb_next(&b.node), nullptr);
	EXPECT_FALSE(timerqueue_del(&head, &b));
}
