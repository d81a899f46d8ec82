// Resizable hash tables: shared cases, random sequences against std
// containers while the table grows and shrinks, nested bucket tables, and
// lock-free readers racing a writer and the resizer.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include "rhashtable_cases.h"

using namespace zorka;
using rhashtable_cases::rlobj;
using rhashtable_cases::robj;
using rhashtable_cases::table_size;

namespace zorka {
// lib/rhashtable.cpp: the table an atomic allocation falls back to.
bucket_table *nested_bucket_table_alloc(size_t nbuckets, gfp_t gfp);
} // namespace zorka

namespace {

// Every object reachable by a full walk, by key; a walk restarted by a
// resize may repeat objects, which the set absorbs.
template <typename T, typename F>
std::multiset<int> walk_keys(rhashtable *ht, F key_of)
{
	std::multiset<int> keys;
	rhashtable_iter iter;
	rhashtable_walk_enter(ht, &iter);
	rhashtable_walk_start(&iter);
	for (;;) {
		void *o = rhashtable_walk_next(&iter);
		// Single-threaded, the resizer has finished before the walk.
		EXPECT_FALSE(IS_ERR(o));
		if (!o)
			break;
		keys.insert(key_of(static_cast<T *>(o)));
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	return keys;
}

} // namespace

TEST(rhashtable, random_sequence_matches_a_map_while_growing_and_shrinking)
{
	const uint64_t seed = zorka_test_seed(0x5eed0128);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	const rhashtable_params params = rhashtable_cases::robj_params(true);
	rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &params), 0);

	std::unordered_map<int, std::unique_ptr<robj>> model;
	unsigned max_size = 0, min_after_peak = ~0u;
	// Fill towards 3000 keys, then drain: the table must grow and shrink.
	for (int phase = 0; phase < 4; phase++) {
		const bool filling = phase % 2 == 0;
		for (int step = 0; step < 12000; step++) {
			int key = (int)(rng() % 4000);
			unsigned op = (unsigned)(rng() % 10);
			if (op < (filling ? 7u : 1u)) {
				auto o = std::make_unique<robj>();
				o->key = key;
				int err = rhashtable_lookup_insert_fast(&ht, &o->node, params);
				if (model.count(key)) {
					ASSERT_EQ(err, -EEXIST) << "key " << key;
				} else {
					ASSERT_EQ(err, 0) << "key " << key;
					model[key] = std::move(o);
				}
			} else if (op < 9) {
				auto it = model.find(key);
				robj stranger{key, {}};
				robj *victim = it != model.end() ? it->second.get() : &stranger;
				int err = rhashtable_remove_fast(&ht, &victim->node, params);
				ASSERT_EQ(err, it != model.end() ? 0 : -ENOENT) << "key " << key;
				if (it != model.end())
					model.erase(it);
			} else {
				auto it = model.find(key);
				void *found = rhashtable_lookup_fast(&ht, &key, params);
				ASSERT_EQ(found, it != model.end() ? (void *)it->second.get() : nullptr);
			}
			ASSERT_EQ((size_t)atomic_read(&ht.nelems), model.size());
			if (filling)
				max_size = std::max(max_size, table_size(&ht));
			else if (max_size)
				min_after_peak = std::min(min_after_peak, table_size(&ht));
		}
		std::multiset<int> want;
		for (auto &kv : model)
			want.insert(kv.first);
		ASSERT_EQ(walk_keys<robj>(&ht, [](robj *o) { return o->key; }), want);
		// Load stays within the resize thresholds once the resizer ran.
		ASSERT_LE(model.size(), table_size(&ht));
	}
	EXPECT_GE(max_size, 4096u);
	EXPECT_LE(min_after_peak, max_size / 2);

	int freed = 0;
	rhashtable_free_and_destroy(&ht, [](void *, void *arg) { ++*(int *)arg; }, &freed);
	EXPECT_EQ((size_t)freed, model.size());
	rcu_barrier();
}

TEST(rhashtable, list_table_random_sequence_matches_a_multimap)
{
	const uint64_t seed = zorka_test_seed(0x1157);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	const rhashtable_params params = rhashtable_cases::rlobj_params();
	rhltable hlt;
	ASSERT_EQ(rhltable_init(&hlt, &params), 0);

	std::multimap<int, rlobj *> model;
	std::vector<std::unique_ptr<rlobj>> pool;
	for (int step = 0; step < 20000; step++) {
		int key = (int)(rng() % 300);
		if (rng() % 3 != 0 || model.empty()) {
			pool.push_back(std::make_unique<rlobj>());
			rlobj *o = pool.back().get();
			o->key = key;
			o->id = (int)pool.size() - 1;
			ASSERT_EQ(rhltable_insert(&hlt, &o->list, params), 0);
			model.emplace(key, o);
		} else {
			// Remove a random member of the key's list, if any.
			auto range = model.equal_range(key);
			size_t n = (size_t)std::distance(range.first, range.second);
			if (!n) {
				rlobj stranger{key, -1, {}};
				ASSERT_EQ(rhltable_remove(&hlt, &stranger.list, params), -ENOENT);
				continue;
			}
			auto it = std::next(range.first, (long)(rng() % n));
			ASSERT_EQ(rhltable_remove(&hlt, &it->second->list, params), 0);
			model.erase(it);
		}
		if (step % 97 == 0) {
			int k = (int)(rng() % 300);
			std::multiset<int> got, want;
			rcu_read_lock();
			rlobj *pos;
			rhlist_head *l;
			rhl_for_each_entry_rcu(pos, l, rhltable_lookup(&hlt, &k, params), list)
				got.insert(pos->id);
			rcu_read_unlock();
			auto range = model.equal_range(k);
			for (auto it = range.first; it != range.second; ++it)
				want.insert(it->second->id);
			ASSERT_EQ(got, want) << "key " << k;
		}
	}
	std::multiset<int> want;
	for (auto &kv : model)
		want.insert(kv.second->id);
	ASSERT_EQ(walk_keys<rlobj>(&hlt.ht, [](rlobj *o) { return o->id; }), want);

	// Every member of every key's list is freed.
	std::multiset<int> freed;
	rhltable_free_and_destroy(&hlt, [](void *o, void *arg) {
		static_cast<std::multiset<int> *>(arg)->insert(static_cast<rlobj *>(o)->id);
	}, &freed);
	EXPECT_EQ(freed, want);
	rcu_barrier();
}

// An atomic allocation of 1024 buckets or more that fails falls back to a
// nested table; the host allocator never fails, so install one directly.
TEST(rhashtable, nested_table_holds_objects_and_the_resizer_flattens_it)
{
	const rhashtable_params params = rhashtable_cases::robj_params();
	// One level of leaf pages behind the top, and two levels.
	for (unsigned int nbuckets : {1u << 12, 1u << 19}) {
		SCOPED_TRACE(nbuckets);
		rhashtable ht;
		ASSERT_EQ(rhashtable_init(&ht, &params), 0);
		bucket_table *nested = nested_bucket_table_alloc(nbuckets, GFP_ATOMIC);
		ASSERT_NE(nested, nullptr);
		EXPECT_EQ(nested->nest, nbuckets == 1u << 12 ? 3u : 1u);
		kvfree(ht.tbl);
		ht.tbl = nested;

		constexpr int N = 300;
		std::vector<robj> objs(N);
		for (int i = 0; i < N; i++) {
			objs[i].key = i * 7;
			ASSERT_EQ(rhashtable_lookup_insert_fast(&ht, &objs[i].node, params), 0);
		}
		ASSERT_EQ(ht.tbl, nested); // below 75 %: no resize yet
		for (int i = 0; i < N; i++) {
			int key = i * 7, absent = i * 7 + 1;
			EXPECT_EQ(rhashtable_lookup_fast(&ht, &key, params), &objs[i]);
			EXPECT_EQ(rhashtable_lookup_fast(&ht, &absent, params), nullptr);
		}
		std::multiset<int> want;
		for (int i = 1; i < N; i++)
			want.insert(i * 7);
		ASSERT_EQ(rhashtable_remove_fast(&ht, &objs[0].node, params), 0);
		EXPECT_EQ(walk_keys<robj>(&ht, [](robj *o) { return o->key; }), want);

		if (nbuckets == 1u << 12) {
			// Nothing else to do: the resizer replaces it by a flat table.
			schedule_work(&ht.run_work);
			ASSERT_NE(ht.tbl, nested);
			EXPECT_EQ(ht.tbl->nest, 0u);
			EXPECT_EQ(ht.tbl->size, nbuckets);
			EXPECT_EQ(walk_keys<robj>(&ht, [](robj *o) { return o->key; }), want);
		}
		// Destroying a nested table frees its levels (the leak checker
		// watches).
		int freed = 0;
		rhashtable_free_and_destroy(&ht, [](void *, void *arg) { ++*(int *)arg; }, &freed);
		EXPECT_EQ(freed, N - 1);
		rcu_barrier();
	}
}

// Readers look up and walk under rcu_read_lock while one thread inserts and
// removes and another runs the resizer as an asynchronous worker would (the
// writer's own insertions run it synchronously too). Keys inserted before
// the race and never removed must be found every time. Freed objects and
// tables wait for rcu_barrier, after the threads are joined.
TEST(rhashtable, readers_find_stable_keys_while_the_table_resizes_under_them)
{
	const uint64_t seed = zorka_test_seed(0xabc128);
	ZORKA_SEED_TRACE(seed);
	struct vobj {
		int key;
		rhash_head node;
		rcu_head rcu;
	};
	rhashtable_params params = rhashtable_cases::robj_params(true);
	params.key_offset = __builtin_offsetof(vobj, key);
	params.head_offset = __builtin_offsetof(vobj, node);
	rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &params), 0);

	constexpr int STABLE = 200, VOLATILE = 3000, CYCLES = 4;
	std::vector<vobj> stable(STABLE);
	for (int i = 0; i < STABLE; i++) {
		stable[i].key = i;
		ASSERT_EQ(rhashtable_insert_fast(&ht, &stable[i].node, params), 0);
	}

	std::atomic<bool> done{false};
	std::atomic<long> misses{0}, wrong{0}, incomplete_walks{0}, walks{0}, table_changes{0};
	std::vector<std::thread> threads;

	threads.emplace_back([&] { // writer
		std::mt19937_64 rng(seed);
		std::vector<vobj *> live, next;
		bucket_table *last = ht.tbl;
		auto note_resize = [&] {
			if (__atomic_load_n(&ht.tbl, __ATOMIC_ACQUIRE) != last) {
				last = ht.tbl;
				table_changes++;
			}
		};
		auto insert = [&](vobj *o) {
			__atomic_store_n(&o->key, STABLE + (int)(rng() % 100000), __ATOMIC_RELAXED);
			if (rhashtable_lookup_insert_fast(&ht, &o->node, params) == 0)
				next.push_back(o);
			else
				call_rcu(&o->rcu, [](rcu_head *h) { delete container_of(h, vobj, rcu); });
			note_resize();
		};
		for (int c = 0; c < CYCLES; c++) {
			for (int i = 0; i < VOLATILE; i++)
				insert(new vobj{});
			live.swap(next);
			next.clear();
			std::shuffle(live.begin(), live.end(), rng);
			for (vobj *o : live) {
				if (rhashtable_remove_fast(&ht, &o->node, params) != 0)
					wrong++;
				note_resize();
				// Some objects come straight back under another key, as
				// with type-safe-by-RCU caches: a reader standing on one
				// is carried into another chain and must notice.
				if (c + 1 < CYCLES && rng() % 2)
					insert(o);
				else
					call_rcu(&o->rcu, [](rcu_head *h) { delete container_of(h, vobj, rcu); });
			}
			live.clear();
			// Every cycle overlaps at least one whole walk, however the
			// threads are scheduled.
			long w = walks.load();
			while (walks.load() == w)
				std::this_thread::yield();
		}
		done = true;
	});
	threads.emplace_back([&] { // the resizer, as a worker thread
		while (!done)
			ht.run_work.func(&ht.run_work);
	});
	for (int r = 0; r < 3; r++) {
		threads.emplace_back([&, r] {
			std::mt19937_64 rng(seed + 1 + r);
			while (!done) {
				rcu_read_lock();
				for (int i = 0; i < 200; i++) {
					int key = (int)(rng() % (STABLE + 100000));
					auto *o = static_cast<vobj *>(rhashtable_lookup(&ht, &key, params));
					// A recycled object may have changed its key since.
					if (key < STABLE && o != &stable[key])
						misses++;
				}
				rcu_read_unlock();
				if (r != 0)
					continue;
				// A whole walk in one read section: restarts move it to
				// the future table, so every stable object shows up.
				std::vector<bool> seen(STABLE);
				rhashtable_iter iter;
				rhashtable_walk_enter(&ht, &iter);
				rhashtable_walk_start(&iter);
				void *o;
				while ((o = rhashtable_walk_next(&iter))) {
					if (IS_ERR(o))
						continue;
					int key = static_cast<vobj *>(o)->key;
					if (key < STABLE)
						seen[key] = true;
				}
				rhashtable_walk_stop(&iter);
				rhashtable_walk_exit(&iter);
				walks++;
				for (bool s : seen)
					if (!s) {
						incomplete_walks++;
						break;
					}
			}
		});
	}
	for (auto &t : threads)
		t.join();

	EXPECT_EQ(misses.load(), 0);
	EXPECT_EQ(wrong.load(), 0);
	EXPECT_EQ(incomplete_walks.load(), 0);
	EXPECT_GT(walks.load(), 0);
	EXPECT_GE(table_changes.load(), 2 * CYCLES); // grew and shrank each cycle
	EXPECT_EQ(atomic_read(&ht.nelems), STABLE);
	rhashtable_destroy(&ht);
	rcu_barrier();
}
