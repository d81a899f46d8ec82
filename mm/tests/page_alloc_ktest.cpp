// The buddy allocator after the hand-over: blocks of several orders are
// aligned, distinct, writable, and freeing them gives the pages back.
#include <asm/sysreg.h>
#include <zorka/gfp.h>
#include <zorka/ktest.h>
#include <zorka/memblock.h>
#include <zorka/mm.h>
#include <zorka/mmzone.h>
#include <zorka/printk.h>
#include <zorka/sparse.h>
#include <zorka/string.h>
#include <zorka/vmstat.h>

using namespace zorka;

namespace {

unsigned long zone_free_total()
{
	drain_all_pages(nullptr);
	vmstat_refresh();
	return nr_free_pages();
}

} // namespace

KTEST(page_alloc, released_pages_match_free_boot_memory)
{
	// Everything memory minus reservations was handed over, page for page.
	unsigned long expect = 0;
	u64 i;
	phys_addr_t start, end;
	for_each_free_mem_range(i, MEMBLOCK_NONE, &start, &end)
		expect += (end >> 12) > ((start + 4095) >> 12) ? (end >> 12) - ((start + 4095) >> 12) : 0;
	KT_EXPECT_EQ(totalram_pages(), expect);
}

KTEST(page_alloc, orders_are_aligned_and_returned)
{
	static const unsigned orders[] = {0, 1, 2, 3, 4, 7, 9, 10};
	unsigned long before = zone_free_total();
	page *blocks[sizeof(orders) / sizeof(orders[0])][4];
	for (unsigned k = 0; k < sizeof(orders) / sizeof(orders[0]); k++) {
		for (int j = 0; j < 4; j++) {
			page *p = alloc_pages(GFP_KERNEL, orders[k]);
			KT_EXPECT_TRUE(p != nullptr);
			blocks[k][j] = p;
			if (!p)
				continue;
			unsigned long pfn = page_to_pfn(p);
			KT_EXPECT_EQ(pfn & ((1UL << orders[k]) - 1), 0UL);
			KT_EXPECT_EQ(atomic_read(&p->_refcount), 1);
			// Zeroed on allocation; write a pattern to prove it is ours.
			u8 *va = (u8 *)page_address(p);
			KT_EXPECT_EQ(va[0] | va[(4096UL << orders[k]) - 1], 0);
			memset(va, 0x5a, 4096UL << orders[k]);
		}
	}
	for (unsigned k = 0; k < sizeof(orders) / sizeof(orders[0]); k++)
		for (int j = 0; j < 4; j++)
			if (blocks[k][j])
				__free_pages(blocks[k][j], orders[k]);
	KT_EXPECT_EQ(zone_free_total(), before);
}

KTEST(page_alloc, get_free_pages_round_trip)
{
	unsigned long before = zone_free_total();
	unsigned long a = __get_free_pages(GFP_KERNEL, 2);
	KT_EXPECT_TRUE(a != 0);
	KT_EXPECT_EQ(a & 16383, 0UL);
	KT_EXPECT_EQ(zone_free_total(), before - 4);
	free_pages(a, 2);
	void *e = alloc_pages_exact(12288, GFP_KERNEL);
	KT_EXPECT_TRUE(e != nullptr);
	KT_EXPECT_EQ(zone_free_total(), before - 3);
	free_pages_exact(e, 12288);
	KT_EXPECT_EQ(zone_free_total(), before);
	KT_EXPECT_TRUE(alloc_pages(GFP_KERNEL | __GFP_NOWARN, MAX_ORDER) == nullptr);
}

// Also the benchmark's read-out (bench/page_alloc_bench.py): the cycle
// counter counts exact instructions under QEMU's -icount.
KTEST(page_alloc, order0_batch_cost)
{
	constexpr int N = 512;
	static page *pages[N];
	u64 pmuver = (read_sysreg(id_aa64dfr0_el1) >> 8) & 0xf;
	// Warm the per-CPU lists once.
	for (int i = 0; i < N; i++)
		pages[i] = alloc_page(GFP_KERNEL);
	for (int i = 0; i < N; i++)
		if (pages[i])
			__free_page(pages[i]);
	u64 t0 = pmuver && pmuver != 0xf ? read_sysreg(pmccntr_el0) : 0;
	for (int i = 0; i < N; i++)
		pages[i] = alloc_page(GFP_KERNEL);
	u64 t1 = pmuver && pmuver != 0xf ? read_sysreg(pmccntr_el0) : 0;
	int got = 0;
	for (int i = 0; i < N; i++)
		if (pages[i]) {
			got++;
			__free_page(pages[i]);
		}
	u64 t2 = pmuver && pmuver != 0xf ? read_sysreg(pmccntr_el0) : 0;
	KT_EXPECT_EQ(got, N);
	// The cycle counter only moves forward.
	KT_EXPECT_GE(t1, t0);
	KT_EXPECT_GE(t2, t1);
	pr_info("# instructions per order-0 page allocation: %llu, per free: %llu\n",
		(unsigned long long)((t1 - t0) / N), (unsigned long long)((t2 - t1) / N));
}

KTEST(page_alloc, helpers_exact_bulk_and_fragments)
{
	unsigned long before = zone_free_total();
	// 12 KiB: an order-2 block whose fourth page goes back.
	u8 *e = (u8 *)alloc_pages_exact(12288, GFP_KERNEL);
	KT_EXPECT_TRUE(e != nullptr);
	if (e) {
		for (int i = 0; i < 3; i++)
			KT_EXPECT_EQ(page_ref_count(virt_to_page(e + i * 4096)), 1);
		KT_EXPECT_EQ(zone_free_total(), before - 3);
		free_pages_exact(e, 12288);
	}
	// Bulk: the first 3 of 5 entries are filled, so 2 pages are added.
	page *arr[5] = {};
	for (int i = 0; i < 3; i++)
		arr[i] = alloc_page(GFP_KERNEL);
	page *kept[3] = {arr[0], arr[1], arr[2]};
	KT_EXPECT_EQ(alloc_pages_bulk_array(GFP_KERNEL, 5, arr), 5UL);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_TRUE(arr[i] == kept[i]);
	KT_EXPECT_TRUE(arr[3] && arr[4] && arr[3] != arr[4]);
	for (auto *p : arr)
		if (p)
			__free_page(p);
	// Fragments: carved downwards from a 32 KiB block; once every fragment
	// is back the block is reused in place.
	page_frag_cache nc = {};
	u8 *a = (u8 *)page_frag_alloc(&nc, 20000, GFP_KERNEL);
	u8 *b = (u8 *)page_frag_alloc(&nc, 10000, GFP_KERNEL);
	KT_EXPECT_TRUE(a && b);
	KT_EXPECT_EQ(a - b, 10000L);
	page_frag_free(a);
	page_frag_free(b);
	u8 *c = (u8 *)page_frag_alloc(&nc, 8000, GFP_KERNEL);	// 2768 left: reuse
	KT_EXPECT_TRUE(c != nullptr && compound_head(virt_to_page(c)) == compound_head(virt_to_page(a)));
	KT_EXPECT_EQ(c - b, 32768L - 8000 - 2768);
	page_frag_free(c);
	__page_frag_cache_drain(virt_to_page(nc.va), nc.pagecnt_bias);
	KT_EXPECT_EQ(zone_free_total(), before);
}
