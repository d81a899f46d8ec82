// Radix-tree interface: the shared cases, random sequences against a
// std::map with a full walk of the tree after every step, preloading, and
// lock-free readers racing a writer.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_test.h"

#include <zorka/preempt.h>
#include <zorka/radix-tree.h>
#include <zorka/rcupdate.h>
#include <zorka/smp.h>

#include <zorka/ktest_case.h>

#include "radix_tree_cases.h"
#include "xarray_model.h"

using namespace zorka;

namespace {

const bool node_cache_ready = (radix_tree_init(), true);

struct item {
	void *ptr;
	unsigned int tags;
};
using rt_model = std::map<unsigned long, item>;

// Returns the tags present below the node.
unsigned int walk(const radix_tree_root *root, xa_node *node, unsigned int shift, unsigned long base,
		  rt_model &model, size_t &seen)
{
	unsigned int count = 0, values = 0, below = 0;
	EXPECT_EQ(node->shift, shift);
	EXPECT_EQ(node->array, root);
	for (unsigned int k = 0; k < RADIX_TREE_MAP_SIZE; k++) {
		void *e = node->slots[k];
		unsigned long index = base + ((unsigned long)k << shift);
		unsigned int tags = 0, want = 0;
		for (unsigned int t = 0; t < RADIX_TREE_MAX_TAGS; t++)
			tags |= (unsigned int)((node->tags[t][0] >> k) & 1) << t;
		if (!e) {
		} else if (shift) {
			EXPECT_TRUE(xa_is_node(e)) << "item above the leaves at " << index;
			xa_node *child = xa_to_node(e);
			EXPECT_EQ(child->parent, node);
			EXPECT_EQ(child->offset, k);
			EXPECT_GT(child->count, 0);
			want = walk(root, child, shift - RADIX_TREE_MAP_SHIFT, index, model, seen);
			count++;
		} else {
			auto it = model.find(index);
			if (it == model.end()) {
				ADD_FAILURE() << "unexpected item at " << index;
			} else {
				EXPECT_EQ(it->second.ptr, e) << index;
				want = it->second.tags;
			}
			seen++;
			count++;
			values += xa_is_value(e);
		}
		EXPECT_EQ(tags, want) << "tags of slot " << k << " at " << index;
		below |= tags;
	}
	EXPECT_EQ(node->count, count);
	EXPECT_EQ(node->nr_values, values);
	return below;
}

void check_tree(const radix_tree_root *root, rt_model &model)
{
	void *head = root->xa_head;
	unsigned int tags = 0;
	if (!head) {
		ASSERT_TRUE(model.empty());
	} else if (!radix_tree_is_internal_node(head)) {
		ASSERT_EQ(model.size(), 1u);
		ASSERT_EQ(model.begin()->first, 0UL);
		ASSERT_EQ(model.begin()->second.ptr, head);
		tags = model.begin()->second.tags;
	} else {
		xa_node *top = xa_to_node(head);
		ASSERT_EQ(top->parent, nullptr);
		size_t seen = 0;
		tags = walk(root, top, top->shift, 0, model, seen);
		ASSERT_EQ(seen, model.size());
		unsigned long hi = model.rbegin()->first;
		unsigned int shift = 0;
		while (shift < 60 && (hi >> shift) > RADIX_TREE_MAP_MASK)
			shift += RADIX_TREE_MAP_SHIFT;
		ASSERT_EQ(top->shift, shift) << "tree taller than needed";
	}
	for (unsigned int t = 0; t < RADIX_TREE_MAX_TAGS; t++)
		ASSERT_EQ(radix_tree_tagged(root, t) != 0, (bool)(tags >> t & 1)) << "root tag " << t;
	ASSERT_FALSE(::testing::Test::HasFailure());
}

alignas(8) char pointees[64][8];

} // namespace

TEST(radix_tree, random_operations_match_the_model)
{
	unsigned long seed = test_seed();
	SCOPED_TRACE("seed " + std::to_string(seed) + " (set ZORKA_TEST_SEED to replay)");
	std::mt19937_64 rng(seed);
	RADIX_TREE(root, GFP_KERNEL);
	rt_model model;

	auto random_index = [&]() -> unsigned long {
		switch (rng() % 10) {
		case 0: return rng();
		case 1: case 2: case 3: return rng() % 70000;
		default: return rng() % 300;
		}
	};

	for (int step = 0; step < 5000; step++) {
		SCOPED_TRACE("step " + std::to_string(step));
		unsigned long index = random_index();
		if (!model.empty() && rng() % 3 == 0) {
			auto it = model.lower_bound(index);
			if (it != model.end())
				index = it->first;
		}
		void *ptr = rng() % 4 ? xa_mk_value(rng() % (1UL << 40)) : (void *)pointees[rng() % 64];
		auto it = model.find(index);
		unsigned int tag = rng() % RADIX_TREE_MAX_TAGS;

		switch (rng() % 13) {
		case 0: case 1: case 2: {
			int err = radix_tree_insert(&root, index, ptr);
			if (it != model.end()) {
				ASSERT_EQ(err, -EEXIST);
			} else {
				ASSERT_EQ(err, 0);
				model[index] = {ptr, 0};
			}
			break;
		}
		case 3: {
			void *want = it == model.end() ? nullptr : it->second.ptr;
			ASSERT_EQ(radix_tree_delete(&root, index), want);
			if (want)
				model.erase(it);
			break;
		}
		case 4: {
			// Only the item given goes.
			void *which = it != model.end() && rng() % 2 ? it->second.ptr : ptr;
			bool match = it != model.end() && it->second.ptr == which;
			ASSERT_EQ(radix_tree_delete_item(&root, index, which), match ? which : nullptr);
			if (match)
				model.erase(it);
			break;
		}
		case 5:
			if (it != model.end()) {
				ASSERT_EQ(radix_tree_tag_set(&root, index, tag), it->second.ptr);
				it->second.tags |= 1U << tag;
			}
			break;
		case 6:
			ASSERT_EQ(radix_tree_tag_clear(&root, index, tag),
				  it == model.end() ? nullptr : it->second.ptr);
			if (it != model.end())
				it->second.tags &= ~(1U << tag);
			break;
		case 7:
			if (it != model.end()) {
				// Through the slot alone the kind of entry must stay.
				void **slot = radix_tree_lookup_slot(&root, index);
				ASSERT_NE(slot, nullptr);
				void *same = xa_is_value(it->second.ptr) ? xa_mk_value(rng() % 1000)
									 : (void *)pointees[rng() % 64];
				radix_tree_replace_slot(&root, slot, same);
				it->second.ptr = same;
			}
			break;
		case 8: {
			void *results[32];
			unsigned int max = rng() % 33;
			std::vector<void *> want;
			for (auto m = model.lower_bound(index); m != model.end() && want.size() < max; ++m)
				want.push_back(m->second.ptr);
			unsigned int n = radix_tree_gang_lookup(&root, results, index, max);
			ASSERT_EQ(std::vector<void *>(results, results + n), want);
			want.clear();
			for (auto m = model.lower_bound(index); m != model.end() && want.size() < max; ++m)
				if (m->second.tags >> tag & 1)
					want.push_back(m->second.ptr);
			n = radix_tree_gang_lookup_tag(&root, results, index, max, tag);
			ASSERT_EQ(std::vector<void *>(results, results + n), want);
			break;
		}
		case 9: {
			// A tagged walk that drops the tag as it goes.
			radix_tree_iter iter;
			void **slot;
			std::vector<unsigned long> seen, want;
			for (auto m = model.lower_bound(index); m != model.end(); ++m)
				if (m->second.tags >> tag & 1)
					want.push_back(m->first);
			radix_tree_for_each_tagged(slot, &root, &iter, index, tag) {
				seen.push_back(iter.index);
				ASSERT_EQ(*slot, model[iter.index].ptr);
				radix_tree_iter_tag_clear(&root, &iter, tag);
				model[iter.index].tags &= ~(1U << tag);
			}
			ASSERT_EQ(seen, want);
			break;
		}
		case 10: {
			// A walk that deletes every other item of a short stretch.
			radix_tree_iter iter;
			void **slot;
			std::vector<unsigned long> seen, want;
			unsigned long end = index + 500;
			for (auto m = model.lower_bound(index); m != model.end() && m->first < end; ++m)
				want.push_back(m->first);
			bool drop = false;
			radix_tree_for_each_slot(slot, &root, &iter, index) {
				if (iter.index >= end || iter.index < index)
					break;
				seen.push_back(iter.index);
				if ((drop = !drop)) {
					model.erase(iter.index);
					radix_tree_iter_delete(&root, &iter, slot);
				}
			}
			ASSERT_EQ(seen, want);
			break;
		}
		default:
			for (int i = 0; i < 4; i++) {
				unsigned long at = rng() % 2 ? random_index() : index;
				auto m = model.find(at);
				ASSERT_EQ(radix_tree_lookup(&root, at), m == model.end() ? nullptr : m->second.ptr);
				ASSERT_EQ(radix_tree_tag_get(&root, at, tag),
					  m != model.end() && (m->second.tags >> tag & 1));
			}
			break;
		}
		ASSERT_NO_FATAL_FAILURE(check_tree(&root, model));
	}

	for (auto &[index, it] : model)
		ASSERT_EQ(radix_tree_delete(&root, index), it.ptr);
	EXPECT_TRUE(radix_tree_empty(&root));
	EXPECT_EQ(root.xa_flags >> ROOT_TAG_SHIFT, 0u);
	rcu_barrier();
}

// An atomic insertion takes its nodes from the reserve filled beforehand.
TEST(radix_tree, preload_reserve_serves_atomic_insertions)
{
	RADIX_TREE(root, GFP_ATOMIC);
	radix_tree_cpu_dead(smp_processor_id());
	unsigned int base = preempt_count();

	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	EXPECT_EQ(preempt_count(), base + 1);
	radix_tree_preload_end();
	{
		// A full reserve allocates nothing.
		zorka_test::fail_allocations all(true);
		ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
		EXPECT_EQ(preempt_count(), base + 1);
		// 21 nodes: enough for two insertions at full height and no more.
		EXPECT_EQ(radix_tree_insert(&root, 1UL << 62, pointees[0]), 0);
		EXPECT_EQ(radix_tree_insert(&root, 1UL << 61, pointees[1]), 0);
		EXPECT_EQ(radix_tree_insert(&root, 1, pointees[2]), -ENOMEM);
		radix_tree_preload_end();
		EXPECT_EQ(radix_tree_preload(GFP_KERNEL), -ENOMEM);
		EXPECT_EQ(preempt_count(), base);
	}
	EXPECT_EQ(radix_tree_lookup(&root, 1UL << 61), pointees[1]);

	// A dead CPU's reserve goes back to the cache.
	host_cpu_id = 1;
	ASSERT_EQ(radix_tree_maybe_preload(GFP_KERNEL), 0);
	radix_tree_preload_end();
	host_cpu_id = 0;
	EXPECT_EQ(radix_tree_cpu_dead(1), 0);
	host_cpu_id = 1;
	{
		zorka_test::fail_allocations atomic_only;
		EXPECT_EQ(radix_tree_insert(&root, 1UL << 50, pointees[4]), -ENOMEM);
		// Non-sleeping preloading only disables preemption.
		EXPECT_EQ(radix_tree_maybe_preload(GFP_NOWAIT), 0);
		EXPECT_EQ(preempt_count(), base + 1);
		radix_tree_preload_end();
	}
	host_cpu_id = 0;

	for (unsigned long index : {1UL << 62, 1UL << 61})
		radix_tree_delete(&root, index);
	EXPECT_TRUE(radix_tree_empty(&root));
	{
		zorka_test::expect_warnings warnings;
		EXPECT_EQ(radix_tree_preload(GFP_NOWAIT), 0);
		radix_tree_preload_end();
		EXPECT_EQ(warnings.count(), 1);
	}
	radix_tree_cpu_dead(0);
	rcu_barrier();
}

TEST(radix_tree, rcu_readers_race_a_writer)
{
	RADIX_TREE(root, GFP_KERNEL);
	std::atomic<bool> done{false};
	std::atomic<long> reads{0};

	auto reader = [&](unsigned int seed) {
		std::mt19937_64 rng(seed);
		void *results[16];
		while (!done.load()) {
			rcu_read_lock();
			unsigned long i = rng() % 3000;
			void *e = radix_tree_lookup(&root, i);
			if (e && xa_to_value(e) != i)
				ADD_FAILURE() << "index " << i << " read " << e;
			unsigned int n = radix_tree_gang_lookup(&root, results, i, 16);
			for (unsigned int k = 0; k < n; k++)
				if (xa_to_value(results[k]) < i)
					ADD_FAILURE() << "gang lookup from " << i << " found " << results[k];
			rcu_read_unlock();
			reads++;
		}
	};
	std::vector<std::thread> readers;
	for (unsigned int t = 0; t < 3; t++)
		readers.emplace_back(reader, 7 + t);

	std::mt19937_64 rng(test_seed());
	for (int step = 0; step < 40000 || reads.load() < 50; step++) {
		unsigned long i = rng() % 8 ? rng() % 3000 : rng() % (1UL << 40);
		if (rng() % 2)
			(void)radix_tree_insert(&root, i, xa_mk_value(i));
		else
			radix_tree_delete(&root, i);
	}
	done = true;
	for (auto &t : readers)
		t.join();

	radix_tree_iter iter;
	void **slot;
	radix_tree_for_each_slot(slot, &root, &iter, 0)
		radix_tree_iter_delete(&root, &iter, slot);
	EXPECT_TRUE(radix_tree_empty(&root));
	rcu_barrier();
}
