// Scatter-gather lists: the shared cases, release after a failed
// allocation, chunk pools, and random chained lists copied against a flat
// buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include <zorka/mm.h>
#include <zorka/scatterlist.h>
#include <zorka/sg_pool.h>
#include <zorka/slab.h>

#include "scatterlist_cases.h"

namespace {

// Pages come from a zone over host memory, booted before any test runs.
struct host_pages_env : ::testing::Environment {
	void SetUp() override { zorka_test::setup_host_pages(); }
};
[[maybe_unused]] ::testing::Environment *const host_pages =
	::testing::AddGlobalTestEnvironment(new host_pages_env);

} // namespace

using namespace zorka;

namespace {

// Chunk allocator that fails on a chosen call and records every chunk.
struct chunk_log {
	int fail_at = -1;
	int calls = 0;
	std::map<scatterlist *, unsigned int> live;
} chunks;

scatterlist *logged_alloc(unsigned int n, gfp_t)
{
	if (chunks.calls++ == chunks.fail_at)
		return nullptr;
	auto *sg = (scatterlist *)kmalloc_array(n, sizeof(scatterlist), GFP_KERNEL);
	chunks.live[sg] = n;
	return sg;
}

void logged_free(scatterlist *sg, unsigned int n)
{
	auto it = chunks.live.find(sg);
	ASSERT_NE(it, chunks.live.end());
	EXPECT_EQ(it->second, n) << "chunk freed with another size than allocated";
	chunks.live.erase(it);
	kfree(sg);
}

} // namespace

TEST(scatterlist, release_after_failed_allocation_frees_every_chunk)
{
	// 20 entries in chunks of at most 8: 7 + 7 + 6. Fail each call in turn.
	for (int fail_at = 0; fail_at < 3; fail_at++) {
		chunks = {};
		chunks.fail_at = fail_at;
		sg_table t;
		EXPECT_EQ(__sg_alloc_table(&t, 20, 8, nullptr, 0, GFP_KERNEL, logged_alloc), -ENOMEM);
		EXPECT_EQ(chunks.live.size(), (size_t)fail_at);
		__sg_free_table(&t, 8, 0, logged_free, t.orig_nents);
		EXPECT_TRUE(chunks.live.empty()) << "fail_at " << fail_at;
	}
	// With a caller-supplied first chunk, that chunk is never freed.
	chunks = {};
	scatterlist first[4];
	sg_table t;
	ASSERT_EQ(__sg_alloc_table(&t, 10, 8, first, 4, GFP_KERNEL, logged_alloc), 0);
	EXPECT_EQ(t.sgl, first);
	EXPECT_EQ(sg_nents(t.sgl), 10);
	EXPECT_EQ(chunks.live.size(), 1u); // 3 + 7
	__sg_free_table(&t, 8, 4, logged_free, t.orig_nents);
	EXPECT_TRUE(chunks.live.empty());
}

TEST(sg_pool, chained_tables_from_the_pools)
{
	ASSERT_EQ(sg_pool_init(), 0);
	scatterlist embedded[8];
	sg_table t;
	t.sgl = embedded;
	// Fits the embedded chunk: no pool at all.
	ASSERT_EQ(sg_alloc_table_chained(&t, 5, embedded, 8), 0);
	EXPECT_EQ(t.sgl, embedded);
	EXPECT_EQ(t.orig_nents, 5u);
	EXPECT_TRUE(sg_is_last(&embedded[4]));
	sg_free_table_chained(&t, 8);

	// 200 entries: 127 + link, then 73 in a 128-entry chunk.
	ASSERT_EQ(sg_alloc_table_chained(&t, 200, nullptr, 0), 0);
	EXPECT_EQ(sg_nents(t.sgl), 200);
	EXPECT_TRUE(sg_is_chain(&t.sgl[127]));
	sg_free_table_chained(&t, 0);

	// One embedded entry is the same as none.
	ASSERT_EQ(sg_alloc_table_chained(&t, 3, embedded, 1), 0);
	EXPECT_NE(t.sgl, embedded);
	EXPECT_EQ(sg_nents(t.sgl), 3);
	sg_free_table_chained(&t, 1);

	// Under memory pressure the reserves still supply chunks.
	{
		zorka_test::fail_allocations fail;
		ASSERT_EQ(sg_alloc_table_chained(&t, 20, nullptr, 0), 0);
		sg_free_table_chained(&t, 0);
	}
	sg_pool_exit();
}

TEST(sg_poolDeathTest, more_than_a_chunk_is_a_bug)
{
	EXPECT_DEATH(
		{
			(void)sg_pool_init();
			(void)sg_pool_alloc(129, GFP_ATOMIC);
		},
		"kernel BUG");
}

TEST(sg_pool, memregion_ids_are_lowest_free)
{
	int a = memregion_alloc(GFP_KERNEL), b = memregion_alloc(GFP_KERNEL);
	EXPECT_EQ(a, 0);
	EXPECT_EQ(b, 1);
	memregion_free(a);
	EXPECT_EQ(memregion_alloc(GFP_KERNEL), 0);
	memregion_free(0);
	memregion_free(b);
}

// Random chained lists over allocated pages; the flat buffer is the oracle for
// copies at random offsets, and the entries' own bytes for what landed where.
TEST(scatterlist, random_chained_lists_copy_like_a_flat_buffer)
{
	uint64_t seed = zorka_test_seed(0x5ca77e4);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	unsigned long free_before = free_page_count();
	for (int round = 0; round < 40; round++) {
		page *block = alloc_pages(GFP_KERNEL, 6);
		ASSERT_NE(block, nullptr);
		u8 *mem = (u8 *)page_address(block);
		unsigned int nents = 1 + rng() % 300;
		sg_table t;
		ASSERT_EQ(sg_alloc_table(&t, nents, GFP_KERNEL), 0);
		std::vector<std::pair<u8 *, unsigned int>> where;
		scatterlist *sg;
		unsigned int k, total = 0;
		for_each_sg(t.sgl, sg, nents, k) {
			unsigned int pg = rng() % 60, off = rng() % 8192, len = rng() % 3 ? rng() % 600 : 0;
			sg_set_page(sg, nth_page(block, pg), len, off);
			where.push_back({mem + pg * PAGE_SIZE + off, len});
			total += len;
		}
		std::vector<u8> flat(total + 1);
		for (auto &b : flat)
			b = (u8)rng();
		// Overlapping entries are allowed: later ones win, as in the model.
		ASSERT_EQ(sg_copy_from_buffer(t.sgl, nents, flat.data(), total), total);
		unsigned int pos = 0;
		for (auto &[p, len] : where) {
			std::memcpy(p, flat.data() + pos, len);
			pos += len;
		}
		pos = 0;
		for (auto &[p, len] : where) {
			std::memcpy(flat.data() + pos, p, len);
			pos += len;
		}
		for (int q = 0; q < 20; q++) {
			unsigned int skip = total ? (unsigned int)(rng() % (total + 10)) : 0;
			unsigned int len = (unsigned int)(rng() % 2000);
			std::vector<u8> out(len, 0);
			size_t n = sg_pcopy_to_buffer(t.sgl, nents, out.data(), len, skip);
			size_t want = skip > total ? 0 : std::min<size_t>(len, total - skip);
			ASSERT_EQ(n, want) << "skip " << skip;
			if (n)
				ASSERT_EQ(std::memcmp(out.data(), flat.data() + skip, n), 0);
		}
		sg_free_table(&t);
		__free_pages(block, 6);
	}
	EXPECT_EQ(free_page_count(), free_before);
}
