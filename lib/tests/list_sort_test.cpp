// list_sort: shared cases and random inputs against std::stable_sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include "list_sort_cases.h"

using namespace zorka;
using list_sort_cases::elem;

TEST(list_sort, random_inputs_match_stable_sort)
{
	const uint64_t seed = zorka_test_seed(0x5027);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	for (int round = 0; round < 300; round++) {
		int n = rng() % (round < 100 ? 40 : 3000);
		int range = 1 + rng() % (n + 1);
		std::vector<elem> e(n);
		std::vector<std::pair<int, int>> ref;
		LIST_HEAD(head);
		for (int i = 0; i < n; i++) {
			e[i].key = rng() % range;
			e[i].pos = i;
			list_add_tail(&e[i].link, &head);
			ref.push_back({e[i].key, i});
		}
		// (key, input position) order is the stable order.
		std::sort(ref.begin(), ref.end());
		list_sort_cases::trace t{};
		list_sort(&t, &head, list_sort_cases::cmp_keys);
		std::vector<std::pair<int, int>> got;
		for (list_head *p = head.next; p != &head; p = p->next) {
			ASSERT_EQ(p->next->prev, p);
			got.push_back({list_entry(p, elem, link)->key, list_entry(p, elem, link)->pos});
		}
		ASSERT_EQ(got, ref) << "n=" << n;
		ASSERT_EQ(t.order_violations, 0);
		// Bottom-up merging needs at most n log2 n comparisons.
		ASSERT_LE(t.calls - t.self_calls, n * (1 + (int)std::log2(std::max(n, 1))));
	}
}
