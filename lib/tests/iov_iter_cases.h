// I/O vector iterator cases that are pure logic, shared by the host test
// and the in-kernel suite: kernel and page vectors, revert across segment
// boundaries, and a pipe filled by linking one page twice.
#include <zorka/ktest_case.h>
#include <zorka/mm.h>
#include <zorka/pipe_fs_i.h>
#include <zorka/string.h>
#include <zorka/uio.h>

namespace iov_iter_cases {

using namespace zorka;

KCASE(iov_iter, kvec_copy_advance_revert)
{
	u8 a[10], b[1], c[30];
	kvec kv[] = {{a, sizeof(a)}, {b, 0}, {c, sizeof(c)}};
	u8 src[50];
	for (unsigned int k = 0; k < sizeof(src); k++)
		src[k] = (u8)(k + 1);
	iov_iter it;
	iov_iter_kvec(&it, READ, kv, 3, 40);
	KEXPECT_EQ(_copy_to_iter(src, 50, &it), 40u); // clamped to count
	KEXPECT_EQ(a[9], 10);
	KEXPECT_EQ(c[0], 11);
	KEXPECT_EQ(c[29], 40);
	KEXPECT_EQ(it.count, 0u);
	iov_iter_revert(&it, 35);
	KEXPECT_PTR_EQ(it.kvec, &kv[0]);
	KEXPECT_EQ(it.iov_offset, 5u);
	iov_iter_advance(&it, 5);
	KEXPECT_PTR_EQ(it.kvec, &kv[2]); // the empty segment is passed over
	KEXPECT_EQ(it.iov_offset, 0u);
	KEXPECT_EQ(it.nr_segs, 1ul);
	u8 out[4];
	KEXPECT_EQ(_copy_from_iter(out, 4, &it), 4u);
	KEXPECT_EQ(out[0], 11);
	iov_iter_truncate(&it, 3);
	KEXPECT_EQ(iov_iter_zero(100, &it), 3u);
	KEXPECT_EQ(c[6], 0);
	KEXPECT_EQ(c[7], 18);
	iov_iter_reexpand(&it, 23);
	KEXPECT_EQ(iov_iter_single_seg_count(&it), 23u);
}

KCASE(iov_iter, bvec_steps_page_by_page)
{
	page *block = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	KEXPECT_TRUE(block != nullptr);
	if (!block)
		return;
	u8 *mem = (u8 *)page_address(block);
	// One vector from the middle of page 0 into page 2, named by page 0.
	bio_vec bv[] = {{block, 2 * PAGE_SIZE + 100, 4000}, {nth_page(block, 3), 50, 10}};
	iov_iter it;
	iov_iter_bvec(&it, WRITE, bv, 2, 2 * PAGE_SIZE + 150);
	for (unsigned int k = 0; k < 4 * PAGE_SIZE; k++)
		mem[k] = (u8)(k % 251);
	u8 *out = (u8 *)page_address(alloc_page(GFP_KERNEL));
	KEXPECT_EQ(_copy_from_iter(out, 2 * PAGE_SIZE + 150, &it), 2 * PAGE_SIZE + 150);
	bool same = !zorka::memcmp(out, mem + 4000, 2 * PAGE_SIZE + 100) &&
		    !zorka::memcmp(out + 2 * PAGE_SIZE + 100, mem + 3 * PAGE_SIZE + 10, 50);
	KEXPECT_TRUE(same);
	KEXPECT_EQ(iov_iter_npages(&it, 16), 0);
	iov_iter_revert(&it, 60);
	KEXPECT_PTR_EQ(it.bvec, &bv[0]);
	KEXPECT_EQ(it.iov_offset, 2 * PAGE_SIZE + 90);
	KEXPECT_EQ(iov_iter_npages(&it, 16), 3); // 10 bytes across a page boundary, then the second vector
	page *pages[2];
	size_t start;
	KEXPECT_EQ(iov_iter_get_pages(&it, pages, 100, 2, &start), 10);
	KEXPECT_PTR_EQ(pages[0], nth_page(block, 2));
	KEXPECT_EQ(start, 4090u);
	KEXPECT_PTR_EQ(pages[1], nth_page(block, 3));
	put_page(pages[0]);
	put_page(pages[1]);
	put_page(virt_to_page(out));
	put_page(block);
}

KCASE(iov_iter, pipe_links_adjacent_ranges_into_one_buffer)
{
	pipe_buffer bufs[4] = {};
	pipe_inode_info pipe = {0, 0, 4, 4, bufs};
	page *p = alloc_page(GFP_KERNEL);
	iov_iter it;
	iov_iter_pipe(&it, READ, &pipe, 1000);
	KEXPECT_EQ(copy_page_to_iter(p, 10, 100, &it), 100u);
	KEXPECT_EQ(copy_page_to_iter(p, 110, 100, &it), 100u);
	KEXPECT_EQ(pipe.head, 1u);
	KEXPECT_EQ(bufs[0].len, 200u);
	KEXPECT_EQ(page_count(p), 2);
	iov_iter_advance(&it, 0);
	iov_iter_revert(&it, 200);
	KEXPECT_EQ(pipe.head, 0u);
	KEXPECT_EQ(page_count(p), 1);
	put_page(p);
}

} // namespace iov_iter_cases
