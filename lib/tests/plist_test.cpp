// Priority lists: shared cases, random sequences against a sorted vector,
// and the warning and bug paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "death_log.h"
#include "host_test.h"
#include "test_seed.h"

#include "plist_cases.h"

using namespace zorka;
using plist_cases::plist_check;

TEST(plist, random_operations_match_sorted_reference)
{
	const uint64_t seed = zorka_test_seed(0x9115);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	constexpr int N = 80;
	std::vector<plist_node> nodes(N);
	std::vector<int> ref; // node indices in node_list order
	PLIST_HEAD(head);
	for (int i = 0; i < N; i++)
		plist_node_init(&nodes[i], 0);
	for (int step = 0; step < 30000; step++) {
		int i = rng() % N;
		auto at = std::find(ref.begin(), ref.end(), i);
		if (at == ref.end()) {
			// Few distinct priorities, so runs of equals form.
			nodes[i].prio = (int)(rng() % 9) - 4;
			plist_add(&nodes[i], &head);
			auto pos = std::upper_bound(ref.begin(), ref.end(), nodes[i].prio,
						    [&](int p, int j) { return p < nodes[j].prio; });
			ref.insert(pos, i);
		} else if (rng() % 3) {
			plist_del(&nodes[i], &head);
			ref.erase(at);
			ASSERT_TRUE(plist_node_empty(&nodes[i]));
			ASSERT_TRUE(list_empty(&nodes[i].prio_list));
		} else {
			plist_requeue(&nodes[i], &head);
			int p = nodes[i].prio;
			ref.erase(at);
			auto pos = std::upper_bound(ref.begin(), ref.end(), p,
						    [&](int q, int j) { return q < nodes[j].prio; });
			ref.insert(pos, i);
		}
		ASSERT_EQ(plist_check(&head), (int)ref.size());
		std::vector<int> got;
		plist_node *pos;
		plist_for_each(pos, &head)
			got.push_back(pos - nodes.data());
		ASSERT_EQ(got, ref);
	}
}

TEST(plist, adding_a_listed_node_warns_and_goes_ahead)
{
	plist_node a, b;
	PLIST_HEAD(head);
	PLIST_HEAD(other);
	plist_node_init(&a, 1);
	plist_node_init(&b, 1);
	plist_add(&a, &head);
	plist_add(&b, &head);
	// b is listed (node_list), though it represents nothing (prio_list).
	zorka_test::expect_warnings w;
	plist_add(&b, &other);
	EXPECT_EQ(w.count(), 1);
	EXPECT_EQ(plist_first(&other), &b);

	// A representative on a ring of two: both lists are non-empty, two warnings.
	plist_node c, d;
	PLIST_HEAD(h2);
	PLIST_HEAD(o2);
	plist_node_init(&c, 1);
	plist_node_init(&d, 2);
	plist_add(&c, &h2);
	plist_add(&d, &h2);
	plist_add(&c, &o2);
	EXPECT_EQ(w.count(), 3);
	EXPECT_EQ(plist_first(&o2), &c);
}

TEST(plist_death, requeue_of_empty_head_or_unlisted_node_traps)
{
	plist_node a, b;
	PLIST_HEAD(head);
	plist_node_init(&a, 1);
	plist_node_init(&b, 1);
	EXPECT_DEATH(plist_requeue(&a, &head), "kernel BUG at .*plist");
	plist_add(&a, &head);
	EXPECT_DEATH(plist_requeue(&b, &head), "kernel BUG at .*plist");
}
