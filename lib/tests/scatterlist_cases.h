// Scatter-gather lists: chunking, chaining, building from pages and copies,
// shared by the host test and the in-kernel suite. Pages come from the
// page allocator; every case returns what it took.
#include <zorka/errno.h>
#include <zorka/ktest_case.h>
#include <zorka/mm.h>
#include <zorka/scatterlist.h>
#include <zorka/slab.h>
#include <zorka/string.h>

#include "free_page_count.h"

#ifdef ZORKA_HOST
#define EXPECTING_WARNINGS() zorka_test::expect_warnings expected_warnings_
#else
#define EXPECTING_WARNINGS() do {} while (0)
#endif

namespace scatterlist_cases {

using namespace zorka;

// Chunks of a table, walked by their raw layout: a full chunk of max
// entries ends in a link.
inline unsigned int count_chunks(sg_table *t, unsigned int max_ents)
{
	unsigned int chunks = 0, left = t->orig_nents;
	scatterlist *sg = t->sgl;
	while (left) {
		chunks++;
		if (left > max_ents) {
			if (!sg_is_chain(&sg[max_ents - 1]))
				return 0;
			sg = sg_chain_ptr(&sg[max_ents - 1]);
			left -= max_ents - 1;
		} else {
			left = 0;
		}
	}
	return chunks;
}

KCASE(scatterlist, alloc_table_chunks_and_chains)
{
	struct {
		unsigned int nents, chunks;
	} cases[] = {{1, 1}, {127, 1}, {128, 1}, {129, 2}, {255, 2}, {256, 3}, {400, 4}};
	for (auto &c : cases) {
		sg_table t;
		KEXPECT_EQ(sg_alloc_table(&t, c.nents, GFP_KERNEL), 0);
		KEXPECT_EQ(t.orig_nents, c.nents);
		KEXPECT_EQ(t.nents, c.nents);
		KEXPECT_EQ(sg_nents(t.sgl), (int)c.nents);
		KEXPECT_EQ(count_chunks(&t, SG_MAX_SINGLE_ALLOC), c.chunks);
		KEXPECT_TRUE(sg_is_last(sg_last(t.sgl, c.nents)));
		sg_free_table(&t);
		KEXPECT_TRUE(t.sgl == nullptr);
	}
	sg_table t;
	KEXPECT_EQ(sg_alloc_table(&t, 0, GFP_KERNEL), -EINVAL);
}

KCASE(scatterlist, nents_for_len)
{
	scatterlist sg[3];
	sg_init_table(sg, 3);
	for (auto &e : sg)
		e.length = 100;
	KEXPECT_EQ(sg_nents_for_len(sg, 0), 0);
	KEXPECT_EQ(sg_nents_for_len(sg, 100), 1);
	KEXPECT_EQ(sg_nents_for_len(sg, 101), 2);
	KEXPECT_EQ(sg_nents_for_len(sg, 300), 3);
	KEXPECT_EQ(sg_nents_for_len(sg, 301), -EINVAL);
}

// Frames 10, 11, 12 and 20 of a block with a 2-page segment limit give
// 8192, 4096 and 4096 bytes.
KCASE(scatterlist, from_pages_merges_contiguous_frames)
{
	page *block = alloc_pages(GFP_KERNEL, 5);
	KEXPECT_TRUE(block != nullptr);
	if (!block)
		return;
	page *pages[] = {nth_page(block, 10), nth_page(block, 11), nth_page(block, 12), nth_page(block, 20)};
	sg_table t;
	KEXPECT_EQ(sg_alloc_table_from_pages_segment(&t, pages, 4, 0, 4 * PAGE_SIZE, 8192, GFP_KERNEL), 0);
	KEXPECT_EQ(t.nents, 3u);
	scatterlist *sg = t.sgl;
	KEXPECT_EQ(sg->length, 8192u);
	KEXPECT_PTR_EQ(sg_page(sg), pages[0]);
	sg = sg_next(sg);
	KEXPECT_EQ(sg->length, 4096u);
	KEXPECT_PTR_EQ(sg_page(sg), pages[2]);
	sg = sg_next(sg);
	KEXPECT_EQ(sg->length, 4096u);
	KEXPECT_PTR_EQ(sg_page(sg), pages[3]);
	KEXPECT_TRUE(sg_is_last(sg));
	sg_free_table(&t);

	// An offset and a short size: the first entry starts inside its page,
	// the last one stops at the size.
	KEXPECT_EQ(sg_alloc_table_from_pages_segment(&t, pages, 4, 100, 3 * PAGE_SIZE, 1U << 20, GFP_KERNEL), 0);
	KEXPECT_EQ(t.nents, 2u);
	KEXPECT_EQ(t.sgl->offset, 100u);
	KEXPECT_EQ(t.sgl->length, 3 * PAGE_SIZE - 100);
	KEXPECT_EQ(sg_next(t.sgl)->length, 100u);
	sg_free_table(&t);

	{
		EXPECTING_WARNINGS(); // a segment limit below a page
		KEXPECT_EQ(sg_alloc_table_from_pages_segment(&t, pages, 4, 0, PAGE_SIZE, 4095, GFP_KERNEL), -EINVAL);
	}
	__free_pages(block, 5);
}

KCASE(scatterlist, append_extends_the_last_entry)
{
	page *block = alloc_pages(GFP_KERNEL, 3);
	KEXPECT_TRUE(block != nullptr);
	if (!block)
		return;
	page *first[] = {nth_page(block, 0), nth_page(block, 1)};
	page *more[] = {nth_page(block, 2), nth_page(block, 5)};
	sg_append_table at = {};
	KEXPECT_EQ(sg_alloc_append_table_from_pages(&at, first, 2, 0, 2 * PAGE_SIZE, 1U << 20, 2, GFP_KERNEL), 0);
	KEXPECT_EQ(at.sgt.nents, 1u);
	KEXPECT_EQ(sg_alloc_append_table_from_pages(&at, more, 2, 0, 2 * PAGE_SIZE, 1U << 20, 0, GFP_KERNEL), 0);
	KEXPECT_EQ(at.sgt.nents, 2u);
	KEXPECT_EQ(at.sgt.sgl->length, 3 * PAGE_SIZE);
	KEXPECT_PTR_EQ(sg_page(sg_next(at.sgt.sgl)), more[1]);
	KEXPECT_TRUE(sg_is_last(sg_next(at.sgt.sgl)));
	// An offset while appending is refused.
	{
		EXPECTING_WARNINGS();
		at.prv = at.sgt.sgl;
		KEXPECT_EQ(sg_alloc_append_table_from_pages(&at, more, 1, 8, PAGE_SIZE, 1U << 20, 0, GFP_KERNEL), -EINVAL);
	}
	sg_free_append_table(&at);
	__free_pages(block, 3);
}

// A list of entries over one block, with offsets that reach into later
// pages of the run; copies checked against the bytes at each entry.
KCASE(scatterlist, copies_follow_the_entries)
{
	page *block = alloc_pages(GFP_KERNEL, 4);
	KEXPECT_TRUE(block != nullptr);
	if (!block)
		return;
	u8 *mem = (u8 *)page_address(block);
	zorka::memset(mem, 0xee, 16 * PAGE_SIZE);
	struct {
		unsigned int page, offset, length;
	} ents[] = {{0, 10, 100}, {1, 4096 + 4000, 300}, {4, 0, 8192}, {7, 1, 0}, {8, 4095, 2}};
	scatterlist sg[5];
	sg_init_table(sg, 5);
	unsigned int total = 0;
	for (unsigned int k = 0; k < 5; k++) {
		sg_set_page(&sg[k], nth_page(block, ents[k].page), ents[k].length, ents[k].offset);
		total += ents[k].length;
	}
	u8 *src = (u8 *)kmalloc(total, GFP_KERNEL);
	u8 *dst = (u8 *)kmalloc(total, GFP_KERNEL);
	for (unsigned int k = 0; k < total; k++)
		src[k] = (u8)(k * 7 + 3);
	KEXPECT_EQ(sg_copy_from_buffer(sg, 5, src, total), (size_t)total);
	unsigned int pos = 0;
	bool match = true;
	for (auto &e : ents) {
		u8 *p = mem + e.page * PAGE_SIZE + e.offset;
		if (zorka::memcmp(p, src + pos, e.length))
			match = false;
		pos += e.length;
	}
	KEXPECT_TRUE(match);
	KEXPECT_EQ(mem[10 - 1], 0xee); // nothing outside the entries
	KEXPECT_EQ(mem[10 + 100], 0xee);

	const unsigned int skips[] = {0, 1, 99, 100, 399, 4000, 8592, 8593};
	for (unsigned int skip : skips) {
		zorka::memset(dst, 0, total);
		size_t n = sg_pcopy_to_buffer(sg, 5, dst, total, skip);
		KEXPECT_EQ(n, (size_t)(total - skip));
		KEXPECT_EQ(zorka::memcmp(dst, src + skip, n), 0);
	}
	KEXPECT_EQ(sg_pcopy_to_buffer(sg, 5, dst, 10, total + 1), 0u);
	KEXPECT_EQ(sg_pcopy_to_buffer(sg, 5, dst, 10, 95), 10u);
	KEXPECT_EQ(zorka::memcmp(dst, src + 95, 10), 0);

	KEXPECT_EQ(sg_zero_buffer(sg, 5, 200, 50), 200u);
	KEXPECT_EQ(sg_copy_to_buffer(sg, 5, dst, total), (size_t)total);
	bool zeroed = true;
	for (unsigned int k = 0; k < total; k++)
		if (dst[k] != (k >= 50 && k < 250 ? 0 : src[k]))
			zeroed = false;
	KEXPECT_TRUE(zeroed);
	kfree(src);
	kfree(dst);
	__free_pages(block, 4);
}

KCASE(scatterlist, page_iterator_visits_every_page_of_each_run)
{
	page *block = alloc_pages(GFP_KERNEL, 3);
	KEXPECT_TRUE(block != nullptr);
	if (!block)
		return;
	scatterlist sg[3];
	sg_init_table(sg, 3);
	sg_set_page(&sg[0], block, 5000, 100);                // pages 0, 1
	sg_set_page(&sg[1], nth_page(block, 3), 0, 0);        // none
	sg_set_page(&sg[2], nth_page(block, 4), 4096, 4096);  // pages 4, 5: a run starts at its page
	unsigned long expect[] = {0, 1, 4, 5};
	sg_page_iter it;
	__sg_page_iter_start(&it, sg, 3, 0);
	unsigned int n = 0;
	while (__sg_page_iter_next(&it)) {
		if (n < 4)
			KEXPECT_EQ(page_to_pfn(sg_page_iter_page(&it)), page_to_pfn(block) + expect[n]);
		n++;
	}
	KEXPECT_EQ(n, 4u);
	__free_pages(block, 3);
}

KCASE(scatterlist, sgl_alloc_order_sizes_and_overflow)
{
	unsigned long before = free_page_count();
	unsigned int nent = 0;
	scatterlist *sgl = sgl_alloc_order(3 * 8192 + 1, 1, false, GFP_KERNEL, &nent);
	KEXPECT_TRUE(sgl != nullptr);
	KEXPECT_EQ(nent, 4u);
	KEXPECT_EQ(sg_nents(sgl), 4);
	KEXPECT_EQ(sgl[0].length, 8192u);
	KEXPECT_EQ(sgl[3].length, 1u);
	KEXPECT_EQ(free_page_count(), before - 8);
	sgl_free_order(sgl, 1);
	KEXPECT_EQ(free_page_count(), before);

	sgl = sgl_alloc(100, GFP_KERNEL, &nent);
	KEXPECT_EQ(nent, 1u);
	sgl_free(sgl);
	// A length the 32-bit entry arithmetic cannot cover.
	KEXPECT_TRUE(sgl_alloc_order(1ULL << 32, 0, false, GFP_KERNEL, &nent) == nullptr);
	// More than is free: everything taken so far is returned.
	KEXPECT_TRUE(sgl_alloc(before * PAGE_SIZE + 1, GFP_KERNEL, &nent) == nullptr);
	KEXPECT_EQ(free_page_count(), before);
}

} // namespace scatterlist_cases
