// Scalable bitmaps: shared cases, random allocation against a set model
// (plain and shallow, across resizes), and CPUs racing for tags.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include "sbitmap_cases.h"

using namespace zorka;

TEST(sbitmap, random_sequence_matches_a_set_model)
{
	const uint64_t seed = zorka_test_seed(0x5b17);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	for (bool round_robin : {false, true}) {
		SCOPED_TRACE(round_robin ? "round robin" : "hinted");
		constexpr unsigned int MAX = 200;
		sbitmap_queue sbq;
		ASSERT_EQ(sbitmap_queue_init_node(&sbq, MAX, -1, round_robin, GFP_KERNEL, -1), 0);
		sbitmap_queue_min_shallow_depth(&sbq, 3);
		const unsigned int bpw = 1U << sbq.sb.shift;
		std::set<unsigned int> used;
		unsigned int depth = MAX;
		for (int step = 0; step < 20000; step++) {
			host_cpu_id = (unsigned int)(rng() % 4);
			unsigned int op = (unsigned int)(rng() % 10);
			if (op < 4) {
				int nr = __sbitmap_queue_get(&sbq);
				bool any_free = false;
				for (unsigned int b = 0; b < depth && !any_free; b++)
					any_free = !used.count(b);
				if (!any_free) {
					ASSERT_EQ(nr, -1);
					continue;
				}
				// Round-robin searches the hint's word only from the hint
				// on, once: it may miss a bit below it. The failure resets
				// the hint, and the retry finds it.
				if (nr < 0 && round_robin)
					nr = __sbitmap_queue_get(&sbq);
				ASSERT_GE(nr, 0);
				ASSERT_LT((unsigned int)nr, depth);
				ASSERT_TRUE(used.insert((unsigned int)nr).second) << "bit " << nr << " twice";
			} else if (op < 6) {
				const unsigned int shallow = 3;
				int nr = __sbitmap_queue_get_shallow(&sbq, shallow);
				bool any_free = false;
				for (unsigned int b = 0; b < depth && !any_free; b++)
					any_free = b % bpw < shallow && !used.count(b);
				if (!any_free) {
					ASSERT_EQ(nr, -1);
					continue;
				}
				ASSERT_GE(nr, 0);
				ASSERT_LT((unsigned int)nr % bpw, shallow);
				ASSERT_TRUE(used.insert((unsigned int)nr).second) << "bit " << nr << " twice";
			} else if (op < 9 && !used.empty()) {
				auto it = std::next(used.begin(), (long)(rng() % used.size()));
				sbitmap_queue_clear(&sbq, *it, (unsigned int)(rng() % 4));
				used.erase(it);
			} else if (op == 9 && rng() % 50 == 0) {
				// Shrink or grow within the words allocated at first.
				depth = 20 + (unsigned int)(rng() % (MAX - 19));
				sbitmap_queue_resize(&sbq, depth);
				ASSERT_EQ(sbq.sb.depth, depth);
			}
			// The weight counts each word's depth, the any-bit test whole
			// words: bits a shrink left behind differ between them.
			unsigned int below_depth = 0, in_words = 0;
			for (unsigned int b : used) {
				below_depth += b < depth;
				in_words += b < sbq.sb.map_nr * bpw;
			}
			ASSERT_EQ(sbitmap_weight(&sbq.sb), below_depth);
			ASSERT_EQ(sbitmap_any_bit_set(&sbq.sb), in_words != 0);
		}
		host_cpu_id = 0;
		sbitmap_queue_free(&sbq);
	}
}

TEST(sbitmap, cpus_racing_for_tags_never_share_one)
{
	sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 96, -1, false, GFP_KERNEL, -1), 0);
	std::vector<std::atomic<int>> owner(96);
	std::atomic<long> shared{0}, got{0};
	std::vector<std::thread> threads;
	for (unsigned int t = 0; t < 6; t++)
		threads.emplace_back([&, t] {
			host_cpu_id = t;
			std::mt19937 rng(t);
			std::vector<int> mine;
			for (int i = 0; i < 100000; i++) {
				if (mine.size() < 20 && rng() % 2) {
					int nr = __sbitmap_queue_get(&sbq);
					if (nr < 0)
						continue;
					if (owner[nr].exchange((int)t + 1) != 0)
						shared++;
					mine.push_back(nr);
					got++;
				} else if (!mine.empty()) {
					int nr = mine.back();
					mine.pop_back();
					if (owner[nr].exchange(0) != (int)t + 1)
						shared++;
					sbitmap_queue_clear(&sbq, (unsigned int)nr, t);
				}
			}
			for (int nr : mine) {
				owner[nr] = 0;
				sbitmap_queue_clear(&sbq, (unsigned int)nr, t);
			}
		});
	for (auto &th : threads)
		th.join();
	EXPECT_EQ(shared.load(), 0);
	EXPECT_GT(got.load(), 100000);
	EXPECT_EQ(sbitmap_weight(&sbq.sb), 0u);
	sbitmap_queue_free(&sbq);
}

TEST(sbitmap, misuse_warns)
{
	sbitmap sb;
	ASSERT_EQ(sbitmap_init_node(&sb, 64, -1, GFP_KERNEL, -1, false, false), 0);
	sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 64, -1, false, GFP_KERNEL, -1), 0);
	sbitmap_queue_min_shallow_depth(&sbq, 8);
	zorka_test::expect_warnings w;
	EXPECT_EQ(sbitmap_get(&sb), -1); // no hints
	EXPECT_GE(__sbitmap_queue_get_shallow(&sbq, 4), 0); // below the declared minimum
	EXPECT_EQ(w.count(), 2);
	sbitmap_free(&sb);
	sbitmap_queue_free(&sbq);
}
