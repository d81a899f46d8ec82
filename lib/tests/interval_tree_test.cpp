// Interval trees: shared cases, and random sequences against brute force
// with the subtree maxima checked after every step.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include "interval_tree_cases.h"

using namespace zorka;

TEST(interval_tree, random_operations_match_brute_force)
{
	const uint64_t seed = zorka_test_seed(0x1e7);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	constexpr int N = 500;
	std::vector<interval_tree_node> n(N);
	std::vector<bool> in(N);
	rb_root_cached root = RB_ROOT_CACHED;
	int size = 0;
	for (int step = 0; step < 20000; step++) {
		int i = rng() % N;
		if (in[i]) {
			interval_tree_remove(&n[i], &root);
			size--;
		} else {
			// Mostly short intervals, some long ones, some at the top
			// of the range.
			unsigned long s = rng() % 10 ? rng() % 5000 : ~0UL - rng() % 100;
			unsigned long len = rng() % 8 ? rng() % 40 : rng() % 3000;
			n[i].start = s;
			n[i].last = s + std::min(len, ~0UL - s);
			interval_tree_insert(&n[i], &root);
			size++;
		}
		in[i] = !in[i];
		ASSERT_EQ(rbtree_check::interval_tree(&root), size);
		for (int q = 0; q < 3; q++) {
			unsigned long qs = rng() % 5200, ql = qs + rng() % 200;
			if (q == 2)
				ql = ~0UL;
			std::vector<std::pair<unsigned long, int>> want;
			for (int j = 0; j < N; j++)
				if (in[j] && n[j].start <= ql && qs <= n[j].last)
					want.push_back({n[j].start, j});
			std::vector<std::pair<unsigned long, int>> got;
			for (auto *it = interval_tree_iter_first(&root, qs, ql); it;
			     it = interval_tree_iter_next(it, qs, ql))
				got.push_back({it->start, (int)(it - n.data())});
			ASSERT_EQ(got.size(), want.size()) << "query [" << qs << ", " << ql << "]";
			// Start order; equal starts in any order.
			for (size_t j = 1; j < got.size(); j++)
				ASSERT_LE(got[j - 1].first, got[j].first);
			std::sort(got.begin(), got.end());
			std::sort(want.begin(), want.end());
			ASSERT_EQ(got, want);
		}
	}
}
