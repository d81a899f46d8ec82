// DMA pools on the machine: blocks are aligned, never cross their
// boundary, carry their bus address, are reused last-freed-first, and the
// pool reports misuse.
#include <zorka/device.h>
#include <zorka/dmapool.h>
#include <zorka/ktest.h>
#include <zorka/mm.h>
#include <zorka/string.h>

using namespace zorka;

namespace {

device test_dev_storage;

// The pools' device, set up on first use (no constructors run at boot).
device *test_device()
{
	static bool ready;
	if (!ready) {
		device_initialize(&test_dev_storage);
		test_dev_storage.init_name = "ktest-dma";
		ready = true;
	}
	return &test_dev_storage;
}

struct pool_case {
	size_t size, align, boundary;
	size_t block;	// the rounded block size
};

} // namespace

KTEST(dmapool, blocks_are_aligned_and_stay_inside_their_boundary)
{
	static const pool_case cases[] = {
		{3, 0, 0, 4}, {100, 8, 256, 104}, {64, 64, 0, 64}, {48, 16, 1024, 48}, {5000, 32, 0, 5024},
	};
	for (const auto &c : cases) {
		dma_pool *pool = dma_pool_create("ktest", test_device(), c.size, c.align, c.boundary);
		KT_EXPECT_TRUE(pool != nullptr);
		if (!pool)
			continue;
		KT_EXPECT_EQ(pool->size, c.block);
		size_t boundary = c.boundary;
		static void *blocks[3000];
		static dma_addr_t handles[3000];
		int n = 0;
		for (; n < (c.block > 4096 ? 40 : 3000); n++) {
			blocks[n] = dma_pool_alloc(pool, GFP_KERNEL, &handles[n]);
			if (!blocks[n]) {
				KT_FAIL("allocation %d failed", n);
				break;
			}
			unsigned long dma = handles[n];
			KT_EXPECT_EQ(dma, (unsigned long)virt_to_phys(blocks[n]));
			if (c.align)
				KT_EXPECT_EQ(dma % c.align, 0UL);
			// Not crossing a boundary multiple (pool pages start on one).
			if (c.boundary && dma / boundary != (dma + c.block - 1) / boundary)
				KT_FAIL("block at %#lx crosses %zu", dma, boundary);
			memset(blocks[n], 0xa0 + (n & 15), c.block);
		}
		// No two blocks overlap: each still holds its own pattern.
		for (int i = 0; i < n; i++)
			if (((u8 *)blocks[i])[c.block - 1] != (u8)(0xa0 + (i & 15)))
				KT_FAIL("block %d overwritten", i);
		for (int i = 0; i < n; i++)
			dma_pool_free(pool, blocks[i], handles[i]);
		dma_pool_destroy(pool);
	}
}

KTEST(dmapool, free_chain_layout_and_reuse)
{
	// Size 100 aligned to 8 with boundary 256: 0, 104, then 256.
	dma_pool *pool = dma_pool_create("layout", test_device(), 100, 8, 256);
	KT_EXPECT_TRUE(pool != nullptr);
	if (!pool)
		return;
	dma_addr_t h[3];
	u8 *b[3];
	for (int i = 0; i < 3; i++)
		b[i] = (u8 *)dma_pool_alloc(pool, GFP_KERNEL, &h[i]);
	KT_EXPECT_EQ(b[1] - b[0], 104L);
	KT_EXPECT_EQ(b[2] - b[0], 256L);
	// Last freed, first handed out, zeroed when asked.
	b[1][5] = 0x77;
	dma_pool_free(pool, b[1], h[1]);
	dma_addr_t again;
	u8 *r = (u8 *)dma_pool_zalloc(pool, GFP_KERNEL, &again);
	KT_EXPECT_PTR_EQ(r, b[1]);
	KT_EXPECT_EQ(again, h[1]);
	KT_EXPECT_EQ(r[5], 0);
	char info[256];
	dma_pools_show(test_device(), info, sizeof(info));
	KT_EXPECT_TRUE(strstr(info, "poolinfo - 0.1\n") == info);
	// 3 in use of 15 per page (4096 / 104, as counted), 104 bytes, 1 page.
	KT_EXPECT_TRUE(strstr(info, "layout              3   39  104  1\n") != nullptr);
	// An unknown bus address is refused and changes nothing.
	dma_pool_free(pool, b[0], 0x10);
	dma_addr_t h3;
	u8 *next = (u8 *)dma_pool_alloc(pool, GFP_KERNEL, &h3);
	KT_EXPECT_TRUE(next != b[0]);
	dma_pool_free(pool, next, h3);
	for (int i = 0; i < 3; i++)
		dma_pool_free(pool, b[i], h[i]);
	dma_pool_destroy(pool);
	KT_EXPECT_TRUE(list_empty(&test_device()->dma_pools));
}

KTEST(dmapool, bad_geometry_is_refused)
{
	KT_EXPECT_TRUE(dma_pool_create("a", test_device(), 0, 8, 0) == nullptr);
	KT_EXPECT_TRUE(dma_pool_create("b", test_device(), 64, 12, 0) == nullptr);
	KT_EXPECT_TRUE(dma_pool_create("c", test_device(), 64, 8, 32) == nullptr);
	KT_EXPECT_TRUE(dma_pool_create("d", test_device(), 64, 8, 768) == nullptr);
	dma_pool_destroy(nullptr);
	KT_EXPECT_TRUE(list_empty(&test_device()->dma_pools));
}
