// Associative arrays: shared cases, random sequences against std::map with
// a structural check of the tree after every change, garbage collection,
// and readers racing the writer.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include "assoc_array_cases.h"

using namespace zorka;
using assoc_array_cases::tobj;
using key_t128 = std::pair<u64, u64>;

namespace {

// Heap objects with a reference count: the array holds one; a kept object
// gets one more from the collector's iterator, as the array's users do.
struct robj {
	u64 key[2];
	int refs;
};
std::atomic<long> live_objects{0};
long shortcuts_checked, splits_below_root;

const assoc_array_ops rops = {
	.get_key_chunk = [](const void *k, int level) { return assoc_array_cases::key_chunk((const u64 *)k, level); },
	.get_object_key_chunk = [](const void *o, int level) {
		return assoc_array_cases::key_chunk(((const robj *)o)->key, level);
	},
	.compare_object = [](const void *o, const void *k) {
		return assoc_array_cases::key_diff(((const robj *)o)->key, (const u64 *)k) < 0;
	},
	.diff_objects = [](const void *o, const void *k) {
		return assoc_array_cases::key_diff(((const robj *)o)->key, (const u64 *)k);
	},
	.free_object = [](void *o) {
		auto *r = (robj *)o;
		if (--r->refs == 0) {
			delete r;
			live_objects--;
		}
	},
};

robj *new_obj(key_t128 k)
{
	live_objects++;
	return new robj{{k.first, k.second}, 1};
}

unsigned int segment(const u64 *key, int level)
{
	return (unsigned int)((assoc_array_cases::key_chunk(key, level) >> (level & 63)) & 15);
}

bool key_bits_equal(const u64 *a, const unsigned long *b, int from, int to)
{
	for (int bit = from; bit < to; bit++)
		if (((a[bit / 64] >> (bit % 64)) ^ (b[bit / 64] >> (bit % 64))) & 1)
			return false;
	return true;
}

// Walks the tree checking links, counts, shortcut keys and that every leaf
// sits where the walk for its key ends. Adds the leaves to `out`.
unsigned long check_subtree(assoc_array_ptr *ptr, assoc_array_ptr *back, int slot, int level,
			    std::vector<const robj *> &out, std::vector<const u64 *> &path_keys)
{
	if (assoc_array_ptr_is_shortcut(ptr)) {
		auto *s = assoc_array_ptr_to_shortcut(ptr);
		shortcuts_checked++;
		splits_below_root += back != nullptr;
		EXPECT_EQ(s->back_pointer, back);
		EXPECT_EQ(s->parent_slot, back ? slot : 0);
		EXPECT_GT(s->skip_to_level, level);
		std::vector<const robj *> below;
		std::vector<const u64 *> keys;
		unsigned long n = check_subtree(s->next_node, ptr, 0, s->skip_to_level, below, keys);
		int skip = s->skip_to_level;
		if (skip % 64)
			EXPECT_EQ(s->index_key[skip / 64] >> (skip % 64), 0UL) << "bits past the skip";
		for (const robj *o : below)
			EXPECT_TRUE(key_bits_equal(o->key, s->index_key, 0, skip));
		out.insert(out.end(), below.begin(), below.end());
		return n;
	}
	auto *node = assoc_array_ptr_to_node(ptr);
	EXPECT_EQ(node->back_pointer, back);
	if (back)
		EXPECT_EQ(node->parent_slot, assoc_array_ptr_is_shortcut(back) ? 0 : slot);
	unsigned long n = 0;
	for (int i = 0; i < 16; i++) {
		assoc_array_ptr *p = node->slots[i];
		if (!p)
			continue;
		if (assoc_array_ptr_is_leaf(p)) {
			out.push_back((const robj *)p);
			n++;
			continue;
		}
		std::vector<const robj *> below;
		n += check_subtree(p, assoc_array_node_to_ptr(node), i, level + 4, below, path_keys);
		// Everything behind slot i has segment i here.
		for (const robj *o : below)
			EXPECT_EQ(segment(o->key, level), (unsigned)i) << "level " << level;
		out.insert(out.end(), below.begin(), below.end());
	}
	// No leaf of this node may have its segment where metadata sits.
	for (int i = 0; i < 16; i++) {
		assoc_array_ptr *p = node->slots[i];
		if (p && assoc_array_ptr_is_leaf(p)) {
			assoc_array_ptr *at = node->slots[segment(((const robj *)p)->key, level)];
			EXPECT_FALSE(at && assoc_array_ptr_is_meta(at)) << "leaf hidden behind metadata";
		}
	}
	EXPECT_EQ(node->nr_leaves_on_branch, n);
	return n;
}

void check_tree(assoc_array *a, const std::map<key_t128, robj *> &model)
{
	std::vector<const robj *> leaves;
	std::vector<const u64 *> keys;
	if (a->root)
		check_subtree(a->root, nullptr, 0, 0, leaves, keys);
	ASSERT_EQ(a->nr_leaves_on_tree, model.size());
	ASSERT_EQ(leaves.size(), model.size());
	std::set<const robj *> got(leaves.begin(), leaves.end()), want;
	for (auto &kv : model)
		want.insert(kv.second);
	ASSERT_EQ(got, want);
}

// Keys in a few clusters with long shared runs (and differences on both
// sides of the 64-bit chunk boundary), so shortcuts form and split.
key_t128 random_key(std::mt19937_64 &rng)
{
	static const key_t128 bases[] = {{0x0123456789abcdefULL, 0xfedcba9876543210ULL},
					 {0x0123456789abcdefULL, 0xfedcba9876543211ULL},
					 {0xdeadbeefdeadbeefULL, 0ULL}};
	static const int positions[] = {0, 1, 13, 33, 62, 63, 64, 65, 99, 127};
	key_t128 k = bases[rng() % 3];
	for (int pos : positions)
		if (rng() % 2 == 0) {
			if (pos < 64)
				k.first ^= 1ULL << pos;
			else
				k.second ^= 1ULL << (pos - 64);
		}
	return k;
}

} // namespace

TEST(assoc_array, random_sequence_matches_a_map_and_keeps_the_tree_sound)
{
	const uint64_t seed = zorka_test_seed(0xa55c);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	assoc_array a;
	assoc_array_init(&a);
	std::map<key_t128, robj *> model;
	live_objects = 0;

	for (int step = 0; step < 6000; step++) {
		key_t128 k = random_key(rng);
		u64 key[2] = {k.first, k.second};
		unsigned int op = (unsigned int)(rng() % 100);
		if (op < 55) {
			robj *o = new_obj(k);
			assoc_array_edit *e = assoc_array_insert(&a, &rops, key, o);
			ASSERT_FALSE(IS_ERR(e));
			assoc_array_apply_edit(e); // an existing object is replaced
			model[k] = o;
		} else if (op < 90) {
			assoc_array_edit *e = assoc_array_delete(&a, &rops, key);
			ASSERT_EQ(e != nullptr, model.count(k) != 0);
			if (e) {
				assoc_array_apply_edit(e);
				model.erase(k);
			}
		} else if (op < 99) {
			// Insert prepared, then cancelled: nothing changes.
			robj stranger{{k.first, k.second}, 1};
			assoc_array_edit *e = assoc_array_insert(&a, &rops, key, &stranger);
			ASSERT_FALSE(IS_ERR(e));
			assoc_array_cancel_edit(e);
		} else {
			// Collect about half: kept objects get a reference from the
			// iterator; the old tree drops its own.
			std::mt19937_64 pick(rng());
			ASSERT_EQ(assoc_array_gc(&a, &rops, [](void *o, void *data) {
				auto &r = *(std::mt19937_64 *)data;
				if (r() % 2)
					return false;
				((robj *)o)->refs++;
				return true;
			}, &pick), 0);
			// Rejected objects live until the grace period ends.
			for (auto it = model.begin(); it != model.end();)
				it = assoc_array_find(&a, &rops, it->second->key) ? std::next(it) : model.erase(it);
			rcu_barrier();
		}
		for (int probe = 0; probe < 4; probe++) {
			key_t128 pk = random_key(rng);
			u64 pkey[2] = {pk.first, pk.second};
			auto it = model.find(pk);
			ASSERT_EQ(assoc_array_find(&a, &rops, pkey), it == model.end() ? nullptr : it->second);
		}
		if (step % 16 == 0) {
			rcu_barrier();
			ASSERT_NO_FATAL_FAILURE(check_tree(&a, model));
			ASSERT_EQ((size_t)live_objects.load(), model.size());
		}
	}
	ASSERT_NO_FATAL_FAILURE(check_tree(&a, model));
	// The key clusters did make shortcuts, at the root and below it.
	EXPECT_GT(shortcuts_checked, 100) << model.size() << " keys";
	EXPECT_GT(splits_below_root, 10);

	// Iteration sees every object once when nothing changes meanwhile.
	std::multiset<const void *> seen;
	EXPECT_EQ(assoc_array_iterate(&a, [](const void *o, void *d) {
		((std::multiset<const void *> *)d)->insert(o);
		return 0;
	}, &seen), 0);
	EXPECT_EQ(seen.size(), model.size());

	assoc_array_edit *e = assoc_array_clear(&a, &rops);
	ASSERT_FALSE(IS_ERR_OR_NULL(e));
	assoc_array_apply_edit(e);
	EXPECT_EQ(a.nr_leaves_on_tree, 0u);
	rcu_barrier();
	EXPECT_EQ(live_objects.load(), 0);
}

TEST(assoc_array, null_objects_and_tagged_pointers_are_kernel_bugs)
{
	assoc_array a;
	assoc_array_init(&a);
	u64 key[2] = {1, 0};
	EXPECT_DEATH((void)assoc_array_insert(&a, &rops, key, (void *)0x1001), "kernel BUG");
	robj o{{1, 0}, 1};
	assoc_array_edit *e = assoc_array_insert(&a, &rops, key, &o);
	EXPECT_DEATH(assoc_array_insert_set_object(e, nullptr), "kernel BUG");
	assoc_array_cancel_edit(e);
}

// The writer inserts and deletes; readers must always find the keys that
// stay, and a full iteration must show each of them. Nothing is freed
// until the threads are done (rcu_barrier afterwards).
TEST(assoc_array, readers_find_stable_keys_while_the_writer_reshapes_the_tree)
{
	const uint64_t seed = zorka_test_seed(0x7eade7);
	ZORKA_SEED_TRACE(seed);
	assoc_array a;
	assoc_array_init(&a);
	live_objects = 0;
	std::mt19937_64 rng(seed);
	std::map<key_t128, robj *> stable;
	while (stable.size() < 40) {
		key_t128 k = random_key(rng);
		if (stable.count(k))
			continue;
		robj *o = new_obj(k);
		assoc_array_edit *e = assoc_array_insert(&a, &rops, o->key, o);
		ASSERT_FALSE(IS_ERR(e));
		assoc_array_apply_edit(e);
		stable[k] = o;
	}
	std::vector<robj *> stable_list;
	for (auto &kv : stable)
		stable_list.push_back(kv.second);

	std::atomic<bool> done{false};
	std::atomic<long> misses{0}, incomplete{0};
	std::thread writer([&] {
		std::mt19937_64 r(seed + 1);
		for (int i = 0; i < 20000; i++) {
			key_t128 k = random_key(r);
			if (stable.count(k))
				continue;
			u64 key[2] = {k.first, k.second};
			if (r() % 2) {
				assoc_array_edit *e = assoc_array_insert(&a, &rops, key, new_obj(k));
				assoc_array_apply_edit(e);
			} else if (assoc_array_edit *e = assoc_array_delete(&a, &rops, key)) {
				assoc_array_apply_edit(e);
			}
		}
		done = true;
	});
	std::vector<std::thread> readers;
	for (int t = 0; t < 3; t++)
		readers.emplace_back([&, t] {
			std::mt19937_64 r(seed + 2 + t);
			while (!done) {
				rcu_read_lock();
				robj *o = stable_list[r() % stable_list.size()];
				if (assoc_array_find(&a, &rops, o->key) != o)
					misses++;
				if (t == 0) {
					std::set<const void *> seen;
					(void)assoc_array_iterate(&a, [](const void *leaf, void *d) {
						((std::set<const void *> *)d)->insert(leaf);
						return 0;
					}, &seen);
					for (robj *s : stable_list)
						if (!seen.count(s)) {
							incomplete++;
							break;
						}
				}
				rcu_read_unlock();
			}
		});
	writer.join();
	for (auto &th : readers)
		th.join();
	EXPECT_EQ(misses.load(), 0);
	EXPECT_EQ(incomplete.load(), 0);
	assoc_array_destroy(&a, &rops);
	rcu_barrier();
	EXPECT_EQ(live_objects.load(), 0);
}
