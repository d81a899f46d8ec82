// Pool allocator: shared cases, random sequences against a unit map for
// first and best fit, concurrent allocators, and the fatal misuses.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include "genalloc_cases.h"

using namespace zorka;

namespace {

// Chunks as lists of units, in the pool's search order (last added first).
struct pool_model {
	struct chunk {
		unsigned long start;
		std::vector<bool> used;
	};
	std::vector<chunk> chunks;
	int order;

	// Maximal free runs of at least nr units, as (start, length).
	static std::vector<std::pair<size_t, size_t>> runs(const std::vector<bool> &used, size_t nr)
	{
		std::vector<std::pair<size_t, size_t>> out;
		for (size_t i = 0; i < used.size();) {
			if (used[i]) {
				i++;
				continue;
			}
			size_t j = i;
			while (j < used.size() && !used[j])
				j++;
			if (j - i >= nr)
				out.emplace_back(i, j - i);
			i = j;
		}
		return out;
	}

	unsigned long alloc(size_t size, bool best)
	{
		size_t nr = (size + (1UL << order) - 1) >> order;
		for (auto &c : chunks) {
			size_t free_units = (size_t)std::count(c.used.begin(), c.used.end(), false);
			if (size > free_units << order)
				continue;
			auto r = runs(c.used, nr);
			if (r.empty())
				continue;
			auto pick = r.front();
			if (best)
				for (auto &run : r)
					if (run.second < pick.second)
						pick = run;
			std::fill_n(c.used.begin() + (long)pick.first, nr, true);
			return c.start + (pick.first << order);
		}
		return 0;
	}

	void free(unsigned long addr, size_t size)
	{
		size_t nr = (size + (1UL << order) - 1) >> order;
		for (auto &c : chunks)
			if (addr >= c.start && addr < c.start + (c.used.size() << order))
				std::fill_n(c.used.begin() + (long)((addr - c.start) >> order), nr, false);
	}
};

} // namespace

TEST(genalloc, random_sequence_matches_a_unit_map_for_first_and_best_fit)
{
	const uint64_t seed = zorka_test_seed(0x9e0a11c);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	for (bool best : {false, true}) {
		SCOPED_TRACE(best ? "best fit" : "first fit");
		gen_pool *pool = gen_pool_create(3, -1);
		ASSERT_NE(pool, nullptr);
		if (best)
			gen_pool_set_algo(pool, gen_pool_best_fit, nullptr);
		pool_model model{{}, 3};
		// Chunk sizes not a multiple of 64 units exercise the last word.
		for (unsigned long start : {0x100000UL, 0x200000UL, 0x300000UL}) {
			size_t size = 8 * (100 + (rng() % 300));
			ASSERT_EQ(gen_pool_add(pool, start, size, -1), 0);
			model.chunks.insert(model.chunks.begin(), {start, std::vector<bool>(size / 8)});
		}
		std::map<unsigned long, size_t> live;
		for (int step = 0; step < 6000; step++) {
			if (rng() % 2 || live.empty()) {
				size_t size = 1 + rng() % (rng() % 4 ? 64 : 600);
				unsigned long want = model.alloc(size, best);
				ASSERT_EQ(gen_pool_alloc(pool, size), want) << "size " << size;
				if (want)
					live[want] = size;
			} else {
				auto it = std::next(live.begin(), (long)(rng() % live.size()));
				gen_pool_free(pool, it->first, it->second);
				model.free(it->first, it->second);
				live.erase(it);
			}
			size_t used = 0;
			for (auto &kv : live)
				used += (kv.second + 7) & ~7UL;
			ASSERT_EQ(gen_pool_avail(pool), gen_pool_size(pool) - used);
		}
		for (auto &kv : live)
			gen_pool_free(pool, kv.first, kv.second);
		EXPECT_EQ(gen_pool_avail(pool), gen_pool_size(pool));
		gen_pool_destroy(pool);
	}
}

// Threads allocate and free over real memory and stamp what they get: a
// block handed out twice would carry another thread's stamp.
TEST(genalloc, concurrent_allocations_never_overlap)
{
	constexpr size_t SIZE = 64 * 1024;
	std::vector<uint8_t> mem(SIZE);
	gen_pool *pool = gen_pool_create(4, -1);
	ASSERT_EQ(gen_pool_add_virt(pool, (unsigned long)mem.data(), 0x80000000, SIZE, -1), 0);
	std::atomic<long> clobbered{0}, failures{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 6; t++)
		threads.emplace_back([&, t] {
			std::mt19937 rng(t);
			std::vector<std::pair<uint8_t *, size_t>> mine;
			for (int i = 0; i < 20000; i++) {
				if (mine.size() < 16 && rng() % 2) {
					size_t size = 1 + rng() % 300;
					dma_addr_t dma;
					auto *p = (uint8_t *)gen_pool_dma_alloc(pool, size, &dma);
					if (!p) {
						failures++;
						continue;
					}
					if (dma != 0x80000000 + (dma_addr_t)(p - mem.data()))
						clobbered++;
					memset(p, t + 1, size);
					mine.emplace_back(p, size);
				} else if (!mine.empty()) {
					auto [p, size] = mine.back();
					mine.pop_back();
					for (size_t k = 0; k < size; k++)
						if (p[k] != t + 1) {
							clobbered++;
							break;
						}
					gen_pool_free(pool, (unsigned long)p, size);
				}
			}
			for (auto [p, size] : mine)
				gen_pool_free(pool, (unsigned long)p, size);
		});
	for (auto &th : threads)
		th.join();
	EXPECT_EQ(clobbered.load(), 0);
	EXPECT_EQ(failures.load(), 0); // 6 x 16 x 304 bytes fit easily
	EXPECT_EQ(gen_pool_avail(pool), SIZE);
	gen_pool_destroy(pool);
}

TEST(genalloc, zalloc_zeroes_and_null_pools_give_null)
{
	std::vector<uint8_t> mem(4096, 0xaa);
	gen_pool *pool = gen_pool_create(6, -1);
	ASSERT_EQ(gen_pool_add_virt(pool, (unsigned long)mem.data() + 64, 0x1000, 1024, -1), 0);
	dma_addr_t dma = 0;
	auto *p = (uint8_t *)gen_pool_dma_zalloc_align(pool, 100, &dma, 256);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ((unsigned long)p % 256, 0u);
	EXPECT_EQ(dma, 0x1000 + (dma_addr_t)(p - mem.data() - 64));
	EXPECT_TRUE(std::all_of(p, p + 100, [](uint8_t b) { return b == 0; }));
	EXPECT_EQ(p[100], 0xaa);
	EXPECT_EQ(gen_pool_dma_alloc(nullptr, 16, &dma), nullptr);
	EXPECT_EQ(gen_pool_dma_zalloc(pool, 2048, &dma), nullptr); // too big
	gen_pool_free(pool, (unsigned long)p, 100);
	gen_pool_destroy(pool);
}

TEST(genalloc, unaligned_fixed_offset_warns_and_fits_nowhere)
{
	gen_pool *pool = gen_pool_create(4, -1);
	ASSERT_EQ(gen_pool_add(pool, 0x1000, 1024, -1), 0);
	genpool_data_fixed fixed = {8};
	zorka_test::expect_warnings w;
	EXPECT_EQ(gen_pool_alloc_algo(pool, 16, gen_pool_fixed_alloc, &fixed), 0u);
	EXPECT_EQ(w.count(), 1);
	gen_pool_destroy(pool);
}

TEST(genalloc, misuse_is_a_kernel_bug)
{
	auto pool_with_block = [] {
		gen_pool *pool = gen_pool_create(4, -1);
		(void)gen_pool_add(pool, 0x1000, 1024, -1);
		(void)gen_pool_alloc(pool, 32);
		return pool;
	};
	EXPECT_DEATH(gen_pool_destroy(pool_with_block()), "kernel BUG");
	EXPECT_DEATH(gen_pool_free(pool_with_block(), 0x1020, 16), "kernel BUG"); // not allocated
	EXPECT_DEATH(gen_pool_free(pool_with_block(), 0x3000, 16), "kernel BUG"); // in no chunk
	EXPECT_DEATH(gen_pool_free(pool_with_block(), 0x1000, 2048), "kernel BUG"); // past the end
}
