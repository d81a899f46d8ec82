// Reserve pools: the reserve carries allocations through allocator
// failures and refills from frees before memory goes back.
#include <gtest/gtest.h>

#include <set>

#include "host_test.h"

#include <zorka/mempool.h>
#include <zorka/slab.h>

using namespace zorka;

namespace {

// An element allocator that can be made to fail, counting what is live.
struct counting_source {
	int live = 0;
	bool failing = false;
	gfp_t last_gfp = 0;
};

void *source_alloc(gfp_t gfp, void *data)
{
	auto *src = (counting_source *)data;
	src->last_gfp = gfp;
	if (src->failing)
		return nullptr;
	src->live++;
	return kmalloc(64, GFP_KERNEL);
}

void source_free(void *element, void *data)
{
	((counting_source *)data)->live--;
	kfree(element);
}

} // namespace

TEST(mempool, reserve_serves_when_the_allocator_fails)
{
	counting_source src;
	mempool_t *pool = mempool_create(2, source_alloc, source_free, &src);
	ASSERT_NE(pool, nullptr);
	EXPECT_EQ(pool->curr_nr, 2);
	EXPECT_EQ(src.live, 2);

	src.failing = true;
	void *a = mempool_alloc(pool, GFP_KERNEL);
	void *b = mempool_alloc(pool, GFP_NOWAIT);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_NE(a, b);
	EXPECT_EQ(pool->curr_nr, 0);
	// Neither memory nor reserve: a request that may not sleep fails.
	EXPECT_EQ(mempool_alloc(pool, GFP_NOWAIT), nullptr);
	// The allocator is always asked without warnings or emergency reserves.
	EXPECT_EQ(src.last_gfp & (__GFP_NOWARN | __GFP_NOMEMALLOC | __GFP_NORETRY),
		  __GFP_NOWARN | __GFP_NOMEMALLOC | __GFP_NORETRY);

	// Frees refill the reserve first, then go back to the allocator.
	src.failing = false;
	mempool_free(a, pool);
	EXPECT_EQ(pool->curr_nr, 1);
	mempool_free(b, pool);
	EXPECT_EQ(pool->curr_nr, 2);
	void *c = mempool_alloc(pool, GFP_KERNEL); // from the allocator now
	EXPECT_EQ(pool->curr_nr, 2);
	EXPECT_EQ(src.live, 3);
	mempool_free(c, pool);
	EXPECT_EQ(src.live, 2);
	mempool_free(nullptr, pool);
	mempool_destroy(pool);
	EXPECT_EQ(src.live, 0);
	mempool_destroy(nullptr);
}

// The first try leaves reclaim and I/O out; a may-sleep caller is retried
// with its own flags before the reserve runs dry.
TEST(mempool, first_round_asks_without_reclaim)
{
	counting_source src;
	mempool_t *pool = mempool_create(1, source_alloc, source_free, &src);
	ASSERT_NE(pool, nullptr);
	void *e = mempool_alloc(pool, GFP_KERNEL);
	EXPECT_EQ(src.last_gfp & (__GFP_DIRECT_RECLAIM | __GFP_IO), 0u);
	mempool_free(e, pool);
	mempool_destroy(pool);
}

TEST(mempool, kmalloc_pool_keeps_its_reserve_under_fail_allocations)
{
	mempool_t *pool = mempool_create_kmalloc_pool(3, 200);
	ASSERT_NE(pool, nullptr);
	std::set<void *> got;
	{
		zorka_test::fail_allocations fail(true);
		for (int i = 0; i < 3; i++) {
			void *p = mempool_alloc(pool, GFP_NOIO);
			ASSERT_NE(p, nullptr);
			got.insert(p);
		}
		EXPECT_EQ(mempool_alloc(pool, GFP_NOIO), nullptr);
		EXPECT_EQ(got.size(), 3u);
		for (void *p : got)
			mempool_free(p, pool);
		// The reserve is whole again, though no allocation worked.
		EXPECT_EQ(pool->curr_nr, 3);
		void *p = mempool_alloc(pool, GFP_ATOMIC);
		EXPECT_NE(p, nullptr);
		EXPECT_EQ(pool->curr_nr, 2);
		mempool_free(p, pool);
	}
	mempool_destroy(pool);
}

TEST(mempool, creation_fails_cleanly_without_memory)
{
	counting_source src;
	src.failing = true;
	EXPECT_EQ(mempool_create(2, source_alloc, source_free, &src), nullptr);
	EXPECT_EQ(src.live, 0);
	{
		zorka_test::fail_allocations fail(true);
		EXPECT_EQ(mempool_create_kmalloc_pool(2, 64), nullptr);
	}
}

TEST(mempool, resize_frees_down_and_fills_up)
{
	counting_source src;
	mempool_t *pool = mempool_create(4, source_alloc, source_free, &src);
	ASSERT_NE(pool, nullptr);
	void *out = mempool_alloc(pool, GFP_KERNEL); // from the allocator: 5 live
	EXPECT_EQ(src.live, 5);
	ASSERT_EQ(mempool_resize(pool, 1), 0);
	EXPECT_EQ(pool->min_nr, 1);
	EXPECT_EQ(pool->curr_nr, 1);
	EXPECT_EQ(src.live, 2);

	// Growing fills what it can and succeeds even when the allocator
	// gives up part way.
	ASSERT_EQ(mempool_resize(pool, 3), 0);
	EXPECT_EQ(pool->min_nr, 3);
	EXPECT_EQ(pool->curr_nr, 3);
	src.failing = true;
	ASSERT_EQ(mempool_resize(pool, 6), 0);
	EXPECT_EQ(pool->min_nr, 6);
	EXPECT_EQ(pool->curr_nr, 3);
	src.failing = false;
	mempool_free(out, pool); // refills the reserve
	EXPECT_EQ(pool->curr_nr, 4);
	mempool_destroy(pool);
	EXPECT_EQ(src.live, 0);
}
