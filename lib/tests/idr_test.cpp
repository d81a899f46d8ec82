// IDR and IDA: the shared cases, then random allocation against std::map /
// std::set models with the free tags, counts and bitmaps checked after
// every step, and allocation failure.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>
#include <set>
#include <string>

#include "host_test.h"

#include <zorka/idr.h>
#include <zorka/radix-tree.h>
#include <zorka/rcupdate.h>

#include <zorka/ktest_case.h>

#include "idr_cases.h"
#include "xarray_model.h"

using namespace zorka;

namespace {

const bool node_cache_ready = (radix_tree_init(), true);

alignas(8) char pointees[64][8];

// Returns whether anything below is free. Leaf slot n's free tag is set iff
// ID n is not allocated; an inner slot's iff its child has a free slot.
bool walk_idr(const idr *idr, xa_node *node, unsigned int shift, unsigned long base,
	      const std::map<unsigned long, void *> &model, size_t &seen)
{
	unsigned int count = 0;
	for (unsigned int k = 0; k < RADIX_TREE_MAP_SIZE; k++) {
		void *e = node->slots[k];
		unsigned long index = base + ((unsigned long)k << shift);
		bool free = (node->tags[IDR_FREE][0] >> k) & 1;
		bool want;
		if (shift) {
			want = true;
			if (e) {
				xa_node *child = xa_to_node(e);
				EXPECT_EQ(child->parent, node);
				EXPECT_EQ(child->offset, k);
				EXPECT_EQ(child->shift, shift - RADIX_TREE_MAP_SHIFT);
				want = walk_idr(idr, child, shift - RADIX_TREE_MAP_SHIFT, index, model, seen);
				count++;
			}
		} else {
			auto it = model.find(index + idr->idr_base);
			want = it == model.end();
			if (it != model.end()) {
				EXPECT_EQ(e, it->second) << "id " << index + idr->idr_base;
				seen++;
				count++;
			} else {
				EXPECT_EQ(e, nullptr);
			}
		}
		EXPECT_EQ(free, want) << "free tag of slot " << k << " at " << index << " shift " << shift;
	}
	EXPECT_EQ(node->count, count);
	return node->tags[IDR_FREE][0] != 0;
}

void check_idr(const idr *idr, const std::map<unsigned long, void *> &model)
{
	void *head = idr->idr_rt.xa_head;
	bool any_free = true;
	size_t seen = 0;
	if (head) {
		ASSERT_TRUE(xa_is_node(head)) << "an IDR keeps index 0 in a leaf";
		xa_node *top = xa_to_node(head);
		ASSERT_EQ(top->parent, nullptr);
		any_free = walk_idr(idr, top, top->shift, 0, model, seen);
	}
	ASSERT_EQ(seen, model.size());
	ASSERT_EQ(radix_tree_tagged(&idr->idr_rt, IDR_FREE) != 0, any_free);
	ASSERT_TRUE(idr->idr_rt.xa_flags & ROOT_IS_IDR);
	ASSERT_FALSE(::testing::Test::HasFailure());
}

long lowest_free(const std::map<unsigned long, void *> &model, long min, long max)
{
	for (long id = min; id <= max; id++)
		if (!model.count(id))
			return id;
	return -1;
}

} // namespace

class idr_random : public ::testing::TestWithParam<unsigned int> {};

TEST_P(idr_random, allocation_matches_the_model)
{
	unsigned long seed = test_seed();
	SCOPED_TRACE("seed " + std::to_string(seed) + " (set ZORKA_TEST_SEED to replay)");
	std::mt19937_64 rng(seed);
	unsigned int base = GetParam();
	idr idr;
	idr_init_base(&idr, base);
	std::map<unsigned long, void *> model;
	unsigned long next = 0;

	for (int step = 0; step < 5000; step++) {
		SCOPED_TRACE("step " + std::to_string(step));
		void *ptr = rng() % 8 ? (void *)pointees[rng() % 64] : nullptr;
		long id = rng() % 5000;
		if (!model.empty() && rng() % 2) {
			auto it = model.lower_bound(id);
			if (it != model.end())
				id = it->first;
		}

		switch (rng() % 8) {
		case 0: case 1: case 2: {
			int start = rng() % 3000;
			int end = rng() % 4 ? 0 : start + 1 + rng() % 100;
			long want = lowest_free(model, std::max<long>(start, base), end > 0 ? end - 1 : INT_MAX);
			int got = idr_alloc(&idr, ptr, start, end, GFP_KERNEL);
			ASSERT_EQ(got, want < 0 ? -ENOSPC : want);
			if (want >= 0)
				model[want] = ptr;
			break;
		}
		case 3: {
			int start = 1 + rng() % 100, end = start + 1 + rng() % 2000;
			long from = std::max<long>(std::max<long>((long)next, start), base);
			long want = lowest_free(model, from, end - 1);
			if (want < 0 && (long)std::max<long>((long)next, start) > start)
				want = lowest_free(model, std::max<long>(start, base), end - 1);
			int got = idr_alloc_cyclic(&idr, ptr, start, end, GFP_KERNEL);
			ASSERT_EQ(got, want < 0 ? -ENOSPC : want);
			if (want >= 0) {
				model[want] = ptr;
				next = want + 1;
			}
			break;
		}
		case 4: case 5: {
			auto it = model.find(id);
			ASSERT_EQ(idr_remove(&idr, id), it == model.end() ? nullptr : it->second);
			if (it != model.end())
				model.erase(it);
			break;
		}
		case 6: {
			auto it = model.find(id);
			void *old = idr_replace(&idr, ptr, id);
			if (it == model.end()) {
				ASSERT_EQ(PTR_ERR(old), -ENOENT);
			} else {
				ASSERT_EQ(old, it->second);
				it->second = ptr;
			}
			break;
		}
		default: {
			auto it = model.find(id);
			ASSERT_EQ(idr_find(&idr, id), it == model.end() ? nullptr : it->second);
			int nextid = (int)id;
			auto present = model.lower_bound(id);
			while (present != model.end() && !present->second)
				++present;
			void *got = idr_get_next(&idr, &nextid);
			if (present == model.end()) {
				ASSERT_EQ(got, nullptr);
			} else {
				ASSERT_EQ(got, present->second);
				ASSERT_EQ((unsigned long)nextid, present->first);
			}
			break;
		}
		}
		ASSERT_NO_FATAL_FAILURE(check_idr(&idr, model));
	}

	// Every present pointer once, in ID order.
	std::vector<std::pair<int, void *>> seen, want;
	for (auto &[id, p] : model)
		if (p)
			want.emplace_back(id, p);
	idr_for_each(&idr, [](int id, void *p, void *data) {
		static_cast<std::vector<std::pair<int, void *>> *>(data)->emplace_back(id, p);
		return 0;
	}, &seen);
	EXPECT_EQ(seen, want);

	idr_destroy(&idr);
	EXPECT_TRUE(idr_is_empty(&idr));
	rcu_barrier();
}

INSTANTIATE_TEST_SUITE_P(base, idr_random, ::testing::Values(0u, 1u));

TEST(idr, preload_lets_an_atomic_allocation_use_the_reserve)
{
	DEFINE_IDR(idr);
	unsigned int base = preempt_count();

	idr_preload(GFP_KERNEL);
	EXPECT_EQ(preempt_count(), base + 1);
	{
		zorka_test::fail_allocations atomic_only;
		EXPECT_EQ(idr_alloc(&idr, pointees[0], 1 << 20, 0, GFP_NOWAIT), 1 << 20);
	}
	idr_preload_end();
	{
		zorka_test::fail_allocations all(true);
		EXPECT_EQ(idr_alloc(&idr, pointees[1], 1 << 28, 0, GFP_KERNEL), -ENOMEM);
		idr_preload(GFP_KERNEL); // fails to fill, still disables preemption
		EXPECT_EQ(preempt_count(), base + 1);
		idr_preload_end();
	}
	EXPECT_EQ(idr_find(&idr, 1 << 20), pointees[0]);
	idr_destroy(&idr);
	radix_tree_cpu_dead(0);
	rcu_barrier();
}

TEST(idr, bad_arguments_warn_once)
{
	DEFINE_IDR(idr);
	zorka_test::expect_warnings warnings;

	EXPECT_EQ(idr_alloc(&idr, pointees[0], -1, 0, GFP_KERNEL), -EINVAL);
	int id = -5;
	EXPECT_EQ(idr_get_next(&idr, &id), nullptr);
	// A root without its IDR bit is repaired.
	idr.idr_rt.xa_flags = 0;
	EXPECT_EQ(idr_alloc(&idr, pointees[0], 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr.idr_rt.xa_flags & IDR_RT_MARKER, IDR_RT_MARKER);
	EXPECT_EQ(warnings.count(), 3);
	idr_destroy(&idr);
	rcu_barrier();
}

// IDs against a std::set; entries inline while they fit, bitmaps after.
TEST(ida, random_allocation_matches_the_model)
{
	unsigned long seed = test_seed();
	SCOPED_TRACE("seed " + std::to_string(seed) + " (set ZORKA_TEST_SEED to replay)");
	std::mt19937_64 rng(seed);
	DEFINE_IDA(ida);
	std::set<unsigned int> model;

	for (int step = 0; step < 20000; step++) {
		SCOPED_TRACE("step " + std::to_string(step));
		if (rng() % 3) {
			unsigned int min = rng() % 2 ? rng() % 200 : rng() % 6000;
			unsigned int max = rng() % 4 ? min + rng() % 3000 : ~0u;
			long want = -1;
			for (unsigned long i = min; i <= std::min<unsigned long>(max, INT_MAX); i++)
				if (!model.count(i)) {
					want = i;
					break;
				}
			int got = ida_alloc_range(&ida, min, max, GFP_KERNEL);
			ASSERT_EQ(got, want < 0 ? -ENOSPC : want);
			if (want >= 0)
				model.insert(want);
		} else if (!model.empty()) {
			auto it = model.lower_bound(rng() % 6000);
			if (it == model.end())
				it = model.begin();
			ida_free(&ida, *it);
			model.erase(it);
		}

		if (step % 16)
			continue;
		// Every chunk: inline bits 0-62 or a non-empty bitmap, free mark
		// clear exactly when full; together they are the model.
		std::set<unsigned int> ids;
		unsigned long index;
		void *entry;
		xa_for_each(&ida.xa, index, entry) {
			bool full;
			if (xa_is_value(entry)) {
				unsigned long bits = xa_to_value(entry);
				ASSERT_NE(bits, 0UL);
				ASSERT_LT(bits, 1UL << 63);
				for (unsigned int b = 0; b < 63; b++)
					if (bits >> b & 1)
						ids.insert(index * IDA_BITMAP_BITS + b);
				full = false;
			} else {
				auto *bitmap = static_cast<ida_bitmap *>(entry);
				full = true;
				bool any = false;
				for (unsigned int b = 0; b < IDA_BITMAP_BITS; b++) {
					bool set = bitmap->bitmap[b / 64] >> (b % 64) & 1;
					if (set)
						ids.insert(index * IDA_BITMAP_BITS + b);
					full &= set;
					any |= set;
				}
				ASSERT_TRUE(any) << "empty bitmap kept at chunk " << index;
			}
			ASSERT_EQ(xa_get_mark(&ida.xa, index, XA_FREE_MARK), !full) << "chunk " << index;
		}
		ASSERT_EQ(ids, model);
	}
	ida_destroy(&ida);
	EXPECT_TRUE(ida_is_empty(&ida));
	rcu_barrier();
}

TEST(ida, freeing_an_unallocated_id_warns_and_changes_nothing)
{
	DEFINE_IDA(ida);
	EXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), 0);
	EXPECT_EQ(ida_alloc_min(&ida, 2000, GFP_KERNEL), 2000);
	{
		zorka_test::expect_warnings warnings;
		zorka_test::klog_clear();
		ida_free(&ida, 5);
		ida_free(&ida, 2001);
		ida_free(&ida, 70000);
		EXPECT_EQ(warnings.count(), 3);
		EXPECT_NE(zorka_test::klog().find("ida_free called for id=5 which is not allocated.\n"),
			  std::string::npos);
		EXPECT_NE(zorka_test::klog().find("id=70000 which"), std::string::npos);
	}
	EXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), 1);
	EXPECT_DEATH(ida_free(&ida, 0x80000000u), "BUG");
	ida_destroy(&ida);
	rcu_barrier();
}

TEST(ida, allocation_failure_is_retried_then_reported)
{
	DEFINE_IDA(ida);
	{
		// Bitmaps and nodes come with the caller's gfp after the
		// non-sleeping attempt fails.
		zorka_test::fail_allocations atomic_only;
		EXPECT_EQ(ida_alloc_min(&ida, 100, GFP_KERNEL), 100);
		EXPECT_EQ(ida_alloc_min(&ida, 50000, GFP_KERNEL), 50000);
		EXPECT_EQ(ida_alloc_min(&ida, 80000, GFP_NOWAIT), -ENOMEM);
	}
	{
		zorka_test::fail_allocations all(true);
		EXPECT_EQ(ida_alloc_min(&ida, 3000, GFP_KERNEL), -ENOMEM);
		EXPECT_EQ(ida_alloc_min(&ida, 101, GFP_KERNEL), 101); // room in a bitmap
	}
	EXPECT_EQ(ida_alloc_min(&ida, 3000, GFP_KERNEL), 3000);
	ida_destroy(&ida);
	rcu_barrier();
}
