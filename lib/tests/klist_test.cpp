// Iterable lists: the shared cases, and walkers racing with removal.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include <zorka/smp.h>

#include "klist_cases.h"

using namespace zorka;
using klist_cases::item;
using klist_cases::item_of;

namespace {

std::atomic<int> unlinked;
void count_put(klist_node *n)
{
	// Only the drop that unlinks calls put: once per node.
	EXPECT_EQ(__atomic_add_fetch(&item_of(n)->puts, 1, __ATOMIC_RELAXED), 1);
	unlinked++;
}

} // namespace

TEST(klist_threads, walkers_never_see_deleted_nodes)
{
	uint64_t seed = zorka_test_seed(0x6b6c6973);
	ZORKA_SEED_TRACE(seed);
	constexpr int N = 2000;
	klist k;
	klist_init(&k, nullptr, count_put);
	unlinked = 0;
	std::vector<item> items(N);
	// The tick at which each node's deletion had returned (0: not yet).
	std::atomic<long> clock{1};
	std::vector<std::atomic<long>> deleted_at(N);
	for (int i = 0; i < N; i++) {
		items[i].id = i;
		deleted_at[i] = 0;
		klist_add_tail(&items[i].node, &k);
	}

	std::atomic<bool> stop{false};
	std::vector<std::thread> walkers;
	for (int w = 0; w < 3; w++)
		walkers.emplace_back([&, w] {
			host_cpu_id = 1 + w;
			while (!stop.load()) {
				klist_iter it;
				klist_iter_init(&k, &it);
				int last = w == 2 ? N : -1;
				for (;;) {
					long t0 = clock.load();
					klist_node *n = w == 2 ? klist_prev(&it) : klist_next(&it);
					if (!n)
						break;
					item *x = item_of(n);
					// A node whose deletion finished before the step began
					// is never returned; a returned node stays linked.
					long d = deleted_at[x->id].load();
					EXPECT_TRUE(d == 0 || d > t0) << x->id;
					EXPECT_EQ(__atomic_load_n(&x->puts, __ATOMIC_RELAXED), 0);
					EXPECT_TRUE(w == 2 ? x->id < last : x->id > last);
					last = x->id;
				}
				klist_iter_exit(&it);
			}
		});

	std::mt19937_64 rng(seed);
	std::vector<int> order(N);
	for (int i = 0; i < N; i++)
		order[i] = i;
	std::shuffle(order.begin(), order.end(), rng);
	for (int i : order) {
		if (i % 2)
			klist_remove(&items[i].node);
		else
			klist_del(&items[i].node);
		deleted_at[i] = clock.fetch_add(1) + 1;
		// klist_remove returns only once the node is unlinked (the
		// walker that unlinked it may still be running put).
		if (i % 2)
			EXPECT_FALSE(klist_node_attached(&items[i].node));
	}
	stop = true;
	for (auto &t : walkers)
		t.join();
	EXPECT_EQ(unlinked.load(), N);
	EXPECT_TRUE(list_empty(&k.k_list));
}

TEST(klist_threads, remove_waits_for_the_walker)
{
	klist k;
	klist_init(&k, nullptr, nullptr);
	item a{}, b{};
	klist_add_tail(&a.node, &k);
	klist_add_tail(&b.node, &k);
	klist_iter it;
	klist_iter_init(&k, &it);
	ASSERT_EQ(klist_next(&it), &a.node);

	std::atomic<bool> returned{false};
	std::thread remover([&] {
		host_cpu_id = 1;
		klist_remove(&a.node);
		returned = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(returned.load());
	EXPECT_TRUE(klist_node_attached(&a.node));
	EXPECT_EQ(klist_next(&it), &b.node);
	remover.join();
	EXPECT_TRUE(returned.load());
	EXPECT_FALSE(klist_node_attached(&a.node));
	klist_iter_exit(&it);
	klist_del(&b.node);
}
