// XArray: the shared cases, then long random sequences checked against a
// std::map model and a full walk of the tree after every step, lock-free
// readers racing a writer, and allocation failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_test.h"

#include <zorka/radix-tree.h>
#include <zorka/rcupdate.h>
#include <zorka/xarray.h>

#include <zorka/ktest_case.h>

#include "xarray_cases.h"
#include "xarray_model.h"

using namespace zorka;

namespace {

const bool node_cache_ready = (radix_tree_init(), true);

// A random index: mostly small, some mid-sized, some anywhere, some near the top.
unsigned long random_index(std::mt19937_64 &rng, const xa_model &model)
{
	switch (rng() % 20) {
	case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9:
		return rng() % 256;
	case 10: case 11: case 12: case 13: case 14: case 15:
		return rng() % 70000;
	case 16:
		return rng();
	case 17:
		return ~0UL - rng() % 256;
	default:
		if (model.extents.empty())
			return rng() % 64;
		auto it = model.extents.begin();
		std::advance(it, rng() % model.extents.size());
		return it->first + rng() % 3;
	}
}

alignas(8) char pointees[64][8];

void *random_entry(std::mt19937_64 &rng)
{
	if (rng() % 4 == 0)
		return pointees[rng() % 64];
	return xa_mk_value(rng() % (1UL << 40));
}

} // namespace

// Every operation of the normal interface, in random order, against the model.
TEST(xarray, random_operations_match_the_model)
{
	unsigned long seed = test_seed();
	SCOPED_TRACE("seed " + std::to_string(seed) + " (set ZORKA_TEST_SEED to replay)");
	std::mt19937_64 rng(seed);
	DEFINE_XARRAY(xa);
	xa_model model;

	for (int step = 0; step < 4000; step++) {
		SCOPED_TRACE("step " + std::to_string(step));
		unsigned long index = random_index(rng, model);
		void *entry = random_entry(rng);
		int op = rng() % 16;

		switch (op) {
		case 0: case 1: case 2: case 3:
			ASSERT_EQ(xa_store(&xa, index, entry, GFP_KERNEL), model.store(index, entry));
			break;
		case 4: case 5:
			ASSERT_EQ(xa_erase(&xa, index), model.erase(index));
			break;
		case 6: {
			void *e = rng() % 4 ? entry : nullptr;
			ASSERT_EQ(xa_insert(&xa, index, e, GFP_KERNEL), model.insert(index, e));
			break;
		}
		case 7: {
			void *old = rng() % 2 ? model.load(index) : random_entry(rng);
			void *e = rng() % 3 ? entry : nullptr;
			ASSERT_EQ(xa_cmpxchg(&xa, index, old, e, GFP_KERNEL), model.cmpxchg(index, old, e));
			break;
		}
		case 8: case 9: {
			unsigned long len = rng() % 8 ? 1 + rng() % 300 : 1 + rng() % 20000;
			unsigned long last = index + len - 1 < index ? ~0UL : index + len - 1;
			void *e = rng() % 4 ? entry : nullptr;
			ASSERT_EQ(xa_store_range(&xa, index, last, e, GFP_KERNEL), nullptr);
			model.store_range(index, last, e);
			break;
		}
		case 10: case 11: {
			xa_mark_t mark = rng() % 3;
			xa_set_mark(&xa, index, mark);
			model.set_mark(index, mark);
			break;
		}
		case 12: {
			xa_mark_t mark = rng() % 3;
			xa_clear_mark(&xa, index, mark);
			model.clear_mark(index, mark);
			break;
		}
		case 13: {
			// Searches from a random start, with and without a mark.
			xa_mark_t filter = rng() % 2 ? XA_PRESENT : rng() % 3;
			unsigned long max = rng() % 2 ? ~0UL : index + rng() % 100000;
			if (max < index)
				max = ~0UL;
			unsigned long found = index;
			void *got = xa_find(&xa, &found, max, filter);
			auto want = model.find(index, max, filter);
			if (want == model.extents.end()) {
				ASSERT_EQ(got, nullptr);
				break;
			}
			ASSERT_EQ(got, want->second.entry);
			ASSERT_TRUE(model.covers(want, found)) << found;
			auto next = model.find_after(want, max, filter);
			void *after = xa_find_after(&xa, &found, max, filter);
			if (next == model.extents.end()) {
				ASSERT_EQ(after, nullptr);
			} else {
				ASSERT_EQ(after, next->second.entry);
				ASSERT_TRUE(model.covers(next, found)) << found;
			}
			break;
		}
		case 14: {
			xa_mark_t filter = rng() % 2 ? XA_PRESENT : rng() % 3;
			unsigned long max = index + rng() % 5000;
			if (max < index)
				max = ~0UL;
			void *dst[16];
			unsigned int n = rng() % 17;
			std::vector<void *> want = model.extract(index, max, n, filter);
			unsigned int got = xa_extract(&xa, dst, index, max, n, filter);
			ASSERT_EQ(std::vector<void *>(dst, dst + got), want);
			break;
		}
		default:
			for (int i = 0; i < 4; i++) {
				unsigned long at = random_index(rng, model);
				ASSERT_EQ(xa_load(&xa, at), model.load(at)) << at;
				ASSERT_EQ(xa_get_order(&xa, at), model.order(at)) << at;
				xa_mark_t mark = rng() % 3;
				ASSERT_EQ(xa_get_mark(&xa, at, mark), model.get_mark(at, mark)) << at;
			}
			break;
		}
		ASSERT_NO_FATAL_FAILURE(check_xarray(&xa, model, true));
	}

	xa_destroy(&xa);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_EQ(xa.xa_flags, 0u);
	rcu_barrier();
}

// Allocating arrays: ids, cyclic ids, stores and erases against a map.
class xarray_alloc : public ::testing::TestWithParam<gfp_t> {};

TEST_P(xarray_alloc, random_allocation_matches_the_model)
{
	unsigned long seed = test_seed();
	SCOPED_TRACE("seed " + std::to_string(seed) + " (set ZORKA_TEST_SEED to replay)");
	std::mt19937_64 rng(seed);
	xarray xa;
	xa_init_flags(&xa, GetParam());
	bool zero_busy = GetParam() & XA_FLAGS_ZERO_BUSY;
	xa_model model;
	u32 next = 0;
	unsigned long space = 1 + rng() % 3000;

	for (int step = 0; step < 8000; step++) {
		SCOPED_TRACE("step " + std::to_string(step));
		// Index 0 of an ALLOC1 array stays the array's own.
		unsigned long index = zero_busy ? 1 + rng() % space : rng() % space;
		void *entry = random_entry(rng);
		u32 min = rng() % space, max = min + rng() % space;
		if (rng() % 8 == 0)
			max = 0xffffffffu;
		xa_limit limit = XA_LIMIT(min, max);
		u32 id = 12345;

		switch (rng() % 10) {
		case 0: case 1: case 2: case 3: {
			void *e = rng() % 8 ? entry : nullptr;
			unsigned long want = model.lowest_free(min, max, zero_busy);
			int err = xa_alloc(&xa, &id, e, limit, GFP_KERNEL);
			if (want == ~0UL) {
				ASSERT_EQ(err, -EBUSY);
				ASSERT_EQ(id, 12345u);
			} else {
				ASSERT_EQ(err, 0);
				ASSERT_EQ(id, want);
				model.insert(id, e);
			}
			break;
		}
		case 4: {
			unsigned long from = model.lowest_free(std::max(min, next), max, zero_busy);
			unsigned long want = from;
			if (from == ~0UL && std::max(min, next) > min)
				want = model.lowest_free(min, max, zero_busy);
			bool wraps = from == ~0UL && want != ~0UL;
			u32 old_next = next;
			int ret = xa_alloc_cyclic(&xa, &id, entry, limit, &next, GFP_KERNEL);
			if (want == ~0UL) {
				ASSERT_EQ(ret, -EBUSY);
				ASSERT_EQ(next, old_next);
			} else {
				ASSERT_EQ(ret, wraps ? 1 : 0);
				ASSERT_EQ(id, want);
				ASSERT_EQ(next, (u32)(want + 1));
				model.insert(id, entry);
			}
			break;
		}
		case 5: case 6: case 7:
			ASSERT_EQ(xa_erase(&xa, index), model.erase(index));
			break;
		case 8: {
			void *e = rng() % 3 ? entry : nullptr;
			ASSERT_EQ(xa_store(&xa, index, e, GFP_KERNEL), model.store(index, e ? e : XA_ZERO_ENTRY));
			break;
		}
		default:
			ASSERT_EQ(xa_insert(&xa, index, entry, GFP_KERNEL), model.insert(index, entry));
			break;
		}
		ASSERT_NO_FATAL_FAILURE(check_xarray(&xa, model, true));
	}

	xa_destroy(&xa);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_EQ(xa_marked(&xa, XA_FREE_MARK), !zero_busy);
	rcu_barrier();
}

INSTANTIATE_TEST_SUITE_P(flags, xarray_alloc,
			 ::testing::Values(XA_FLAGS_ALLOC, XA_FLAGS_ALLOC1,
					   XA_FLAGS_ALLOC | XA_FLAGS_LOCK_IRQ));

// Readers under RCU alone never see a half-built node, a freed one or an
// entry at the wrong index while a writer reshapes the tree.
TEST(xarray, rcu_readers_race_a_writer)
{
	DEFINE_XARRAY(xa);
	std::atomic<bool> done{false};
	std::atomic<long> reads{0};
	constexpr unsigned long span = 5000;

	auto reader = [&](unsigned int seed) {
		std::mt19937_64 rng(seed);
		while (!done.load()) {
			unsigned long i = rng() % 2 ? rng() % span : rng();
			void *e = xa_load(&xa, i);
			if (e && (!xa_is_value(e) || xa_to_value(e) >> 12 != i % (1UL << 40)))
				ADD_FAILURE() << "index " << i << " read " << e;
			// A full walk: ascending indices, entries that belong there.
			unsigned long index, prev = 0;
			bool first = true;
			xa_for_each(&xa, index, e) {
				if (!first && index <= prev)
					ADD_FAILURE() << "walk went back from " << prev << " to " << index;
				if (xa_to_value(e) >> 12 != index % (1UL << 40))
					ADD_FAILURE() << "walk found " << e << " at " << index;
				prev = index;
				first = false;
			}
			xa_for_each_marked(&xa, index, e, XA_MARK_1) {
				if (xa_to_value(e) >> 12 != index % (1UL << 40))
					ADD_FAILURE() << "marked walk found " << e << " at " << index;
			}
			reads++;
		}
	};

	std::vector<std::thread> readers;
	for (unsigned int t = 0; t < 3; t++)
		readers.emplace_back(reader, 100 + t);

	std::mt19937_64 rng(test_seed());
	for (int step = 0; step < 40000 || reads.load() < 50; step++) {
		unsigned long i = rng() % 8 ? rng() % span : rng();
		void *e = xa_mk_value(((i % (1UL << 40)) << 12) | (step & 0xfff));
		switch (rng() % 4) {
		case 0: case 1:
			xa_store(&xa, i, e, GFP_KERNEL);
			if (rng() % 2)
				xa_set_mark(&xa, i, XA_MARK_1);
			break;
		case 2:
			xa_erase(&xa, i);
			break;
		default: {
			// Erase a block: frees whole leaves and shrinks the tree.
			unsigned long first = i & ~63UL;
			xa_store_range(&xa, first, first + 63, nullptr, GFP_KERNEL);
			break;
		}
		}
	}
	done = true;
	for (auto &t : readers)
		t.join();
	xa_destroy(&xa);
	rcu_barrier();
}

TEST(xarray, advanced_entries_are_refused_with_one_warning)
{
	DEFINE_XARRAY_ALLOC(xa);
	DEFINE_XARRAY(plain);
	u32 id;
	zorka_test::expect_warnings warnings;

	void *r = xa_store(&xa, 3, xa_mk_sibling(1), GFP_KERNEL);
	EXPECT_EQ(xa_err(r), -EINVAL);
	EXPECT_EQ(xa_err(xa_store(&xa, 3, XA_RETRY_ENTRY, GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(xa_insert(&xa, 3, xa_mk_sibling(2), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(xa_alloc(&plain, &id, xa_mk_value(1), xa_limit_32b, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(xa_err(xa_store_range(&plain, 0, 3, XA_RETRY_ENTRY, GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(xa_err(xa_store_range(&plain, 5, 3, xa_mk_value(1), GFP_KERNEL)), -EINVAL);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_TRUE(xa_empty(&plain));
	// One warning per site, whatever the number of calls.
	EXPECT_EQ(warnings.count(), 4);
}

// Node allocation failing without sleeping is retried with the caller's gfp;
// failing outright leaves the contents as they were.
TEST(xarray, allocation_failure_is_retried_then_reported)
{
	DEFINE_XARRAY_ALLOC(xa);
	xa_model model;
	u32 id;

	{
		zorka_test::fail_allocations atomic_only;
		ASSERT_EQ(xa_store(&xa, 1000, xa_mk_value(1), GFP_KERNEL), nullptr);
		model.store(1000, xa_mk_value(1));
		ASSERT_EQ(xa_alloc(&xa, &id, xa_mk_value(2), XA_LIMIT(70000, 80000), GFP_KERNEL), 0);
		EXPECT_EQ(id, 70000u);
		model.insert(70000, xa_mk_value(2));
		EXPECT_EQ(xa_err(xa_store(&xa, 5, xa_mk_value(3), GFP_NOWAIT)), -ENOMEM);
	}
	{
		zorka_test::fail_allocations all(true);
		EXPECT_EQ(xa_err(xa_store(&xa, 1 << 20, xa_mk_value(3), GFP_KERNEL)), -ENOMEM);
		EXPECT_EQ(xa_insert(&xa, 5, xa_mk_value(3), GFP_KERNEL), -ENOMEM);
		EXPECT_EQ(xa_alloc(&xa, &id, xa_mk_value(3), XA_LIMIT(2000, 3000), GFP_KERNEL), -ENOMEM);
		EXPECT_EQ(xa_err(xa_store_range(&xa, 100000, 100100, xa_mk_value(3), GFP_KERNEL)), -ENOMEM);
		// Nothing to allocate: a store into an existing slot still works.
		EXPECT_EQ(xa_store(&xa, 1000, xa_mk_value(4), GFP_KERNEL), xa_mk_value(1));
		model.store(1000, xa_mk_value(4));
	}
	// Nodes linked before a failure may stay empty: no strict count check.
	ASSERT_NO_FATAL_FAILURE(check_xarray(&xa, model, false));
	xa_destroy(&xa);
	rcu_barrier();
}

TEST(xarray, update_callback_sees_count_changes_and_deleted_nodes)
{
	DEFINE_XARRAY(xa);
	static std::vector<std::pair<xa_node *, int>> calls;
	calls.clear();
	auto update = [](xa_node *node) { calls.emplace_back(node, node->count); };

	xa_lock(&xa);
	XA_STATE(xas, &xa, 3);
	xas_set_update(&xas, update);
	xas_store(&xas, xa_mk_value(3));
	xa_unlock(&xa);
	ASSERT_FALSE(calls.empty());
	xa_node *leaf = xa_to_node(xa.xa_head);
	EXPECT_EQ(calls.back(), std::make_pair(leaf, 1));

	// xa_delete_node takes a node of droppable entries out in one step.
	calls.clear();
	xa_store(&xa, 5, xa_mk_value(5), GFP_KERNEL);
	xa_store(&xa, 64 * 64, xa_mk_value(6), GFP_KERNEL);
	XA_STATE(at3, &xa, 3);
	xa_lock(&xa);
	xas_load(&at3);
	xa_node *doomed = at3.xa_node;
	ASSERT_EQ(doomed->shift, 0);
	xa_delete_node(doomed, update);
	xa_unlock(&xa);
	EXPECT_NE(std::find(calls.begin(), calls.end(), std::make_pair(doomed, 0)), calls.end());
	EXPECT_EQ(xa_load(&xa, 3), nullptr);
	EXPECT_EQ(xa_load(&xa, 5), nullptr);
	EXPECT_EQ(xa_load(&xa, 64 * 64), xa_mk_value(6));
	EXPECT_FALSE(calls.empty());
	xa_destroy(&xa);
	rcu_barrier();
}

TEST(xarray, create_range_and_conflicts)
{
	DEFINE_XARRAY(xa);

	// Every leaf of an order-9 range exists afterwards, still empty.
	xa_lock(&xa);
	XA_STATE_ORDER(xas, &xa, 1024, 9);
	do {
		xas_create_range(&xas);
	} while (xas_nomem(&xas, GFP_KERNEL));
	xa_unlock(&xa);
	EXPECT_EQ(xas.xa_index, 1024UL);
	EXPECT_EQ(xas.xa_shift, 6);
	EXPECT_EQ(xas.xa_sibs, 7);
	for (unsigned long i = 1024; i < 1536; i += 64) {
		XA_STATE(probe, &xa, i);
		rcu_read_lock();
		xas_load(&probe);
		rcu_read_unlock();
		ASSERT_TRUE(xas_is_node(&probe)) << i;
		EXPECT_EQ(probe.xa_node->shift, 0) << i;
	}

	// A conflict anywhere inside the range is found, nothing outside.
	xa_store(&xa, 1500, xa_mk_value(1), GFP_KERNEL);
	xa_store(&xa, 1536, xa_mk_value(2), GFP_KERNEL);
	xa_lock(&xa);
	XA_STATE_ORDER(range, &xa, 1024, 9);
	void *entry;
	std::vector<void *> seen;
	xas_for_each_conflict(&range, entry)
		seen.push_back(entry);
	XA_STATE_ORDER(clear, &xa, 2048, 9);
	void *none = xas_find_conflict(&clear);
	xa_unlock(&xa);
	EXPECT_EQ(seen, std::vector<void *>{xa_mk_value(1)});
	EXPECT_EQ(none, nullptr);
	xa_destroy(&xa);
	rcu_barrier();
}
