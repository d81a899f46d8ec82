// The I/O vector iterator against a flat model: every kind over random
// segment layouts, random operation sequences checked byte by byte through
// the address of each byte of the stream; then faults, imports, compound
// pages and the pipe kind.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include "free_page_count.h"

#include <zorka/mm.h>
#include <zorka/pipe_fs_i.h>
#include <zorka/radix-tree.h>
#include <zorka/slab.h>
#include <zorka/uio.h>
#include <zorka/xarray.h>

#include "iov_iter_cases.h"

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

const bool node_cache_ready = (radix_tree_init(), true);

constexpr unsigned int BLOCK_ORDER = 6;
constexpr size_t BLOCK_BYTES = PAGE_SIZE << BLOCK_ORDER;

// An iterator of one kind over a random layout in one compound block of
// allocated pages (low addresses, so also valid user memory), and the address
// of every byte of its stream.
struct layout {
	iter_type kind;
	page *block = nullptr;
	u8 *mem = nullptr;
	std::vector<u8 *> addr;
	std::vector<int> seg_of; // segment of each byte (one for XArray)
	std::vector<iovec> iov;
	std::vector<kvec> kv;
	std::vector<bio_vec> bv;
	xarray xa;
	iov_iter it;

	layout(iter_type k, std::mt19937_64 &rng, unsigned int dir) : kind(k)
	{
		xa_init(&xa);
		block = alloc_pages(GFP_KERNEL | __GFP_COMP, BLOCK_ORDER);
		mem = (u8 *)page_address(block);
		if (kind == ITER_XARRAY) {
			// Distinct pages of the block in random order, at
			// consecutive indices; the stream starts inside the first.
			std::vector<unsigned int> pg;
			for (unsigned int p = 1; p < (1U << BLOCK_ORDER); p++)
				pg.push_back(p);
			std::shuffle(pg.begin(), pg.end(), rng);
			unsigned int n = 1 + rng() % 6, first = 100 + rng() % 1000;
			size_t start_off = rng() % PAGE_SIZE;
			for (unsigned int k2 = 0; k2 < n; k2++)
				EXPECT_EQ(xa_store(&xa, first + k2, nth_page(block, pg[k2]), GFP_KERNEL), nullptr);
			size_t total = n * PAGE_SIZE - start_off - (n > 1 ? rng() % PAGE_SIZE : 0);
			for (size_t b = 0; b < total; b++) {
				size_t at = start_off + b;
				addr.push_back(mem + pg[at / PAGE_SIZE] * PAGE_SIZE + at % PAGE_SIZE);
				seg_of.push_back(0);
			}
			iov_iter_xarray(&it, dir, &xa, (zorka::loff_t)first * PAGE_SIZE + (zorka::loff_t)start_off, total);
			return;
		}
		unsigned int nsegs = 1 + rng() % 10;
		size_t cursor = 0;
		for (unsigned int s = 0; s < nsegs; s++) {
			size_t len = rng() % 4 ? rng() % 9000 : 0;
			cursor += rng() % 600;
			if (cursor + len > BLOCK_BYTES)
				break;
			for (size_t b = 0; b < len; b++) {
				addr.push_back(mem + cursor + b);
				seg_of.push_back((int)s);
			}
			iov.push_back({user_ptr<void>((unsigned long)(mem + cursor)), len});
			kv.push_back({mem + cursor, len});
			// A page vector names a page and an offset that may reach
			// into the following pages.
			unsigned int pg = (unsigned int)(cursor / PAGE_SIZE) - (cursor >= PAGE_SIZE && rng() % 2);
			if (len) // the block layer has no empty vectors
				bv.push_back({nth_page(block, pg), (unsigned int)len,
					      (unsigned int)(cursor - pg * PAGE_SIZE)});
			cursor += len;
		}
		size_t total = addr.size();
		switch (kind) {
		case ITER_IOVEC:
			iov_iter_init(&it, dir, iov.data(), iov.size(), total);
			break;
		case ITER_KVEC:
			iov_iter_kvec(&it, dir, kv.data(), kv.size(), total);
			break;
		case ITER_BVEC:
			iov_iter_bvec(&it, dir, bv.data(), bv.size(), total);
			break;
		default:
			iov_iter_discard(&it, READ, total);
			break;
		}
	}

	~layout()
	{
		xa_destroy(&xa);
		put_page(block);
	}
};

// The model: bytes consumed, bytes remaining (after truncation).
struct model {
	size_t pos = 0, count = 0;
};

void check_position(layout &l, const model &m)
{
	ASSERT_EQ(iov_iter_count(&l.it), m.count);
	if (l.kind == ITER_DISCARD || !m.count)
		return;
	iov_iter probe = l.it;
	size_t n = std::min<size_t>(m.count, 97);
	u8 buf[97];
	ASSERT_EQ(_copy_from_iter(buf, n, &probe), n);
	for (size_t k = 0; k < n; k++)
		ASSERT_EQ(buf[k], *l.addr[m.pos + k]) << "byte " << m.pos + k;
}

// Page extraction covers bytes of one segment (the whole range for an
// XArray) from the current position, on the pages it returns.
void check_get_pages(layout &l, const model &m, std::mt19937_64 &rng)
{
	size_t maxsize = 1 + rng() % 20000;
	unsigned int maxpages = 1 + rng() % 6;
	page *pages[8];
	size_t start = ~0UL;
	iov_iter copy = l.it;
	ssize_t res = iov_iter_get_pages(&copy, pages, maxsize, maxpages, &start);
	ASSERT_EQ(copy.count, l.it.count) << "page extraction must not advance";
	if (!m.count) {
		ASSERT_EQ(res, 0);
		return;
	}
	ASSERT_GT(res, 0);
	size_t limit = std::min(maxsize, m.count);
	size_t want = 0;
	while (want < limit && l.seg_of[m.pos + want] == l.seg_of[m.pos])
		want++;
	want = std::min(want, (size_t)maxpages * PAGE_SIZE - start);
	ASSERT_EQ((size_t)res, want) << "maxsize " << maxsize << " maxpages " << maxpages;
	for (size_t j = 0; j < (size_t)res; j++) {
		u8 *at = (u8 *)page_address(pages[(start + j) / PAGE_SIZE]) + (start + j) % PAGE_SIZE;
		ASSERT_EQ(at, l.addr[m.pos + j]) << "byte " << j;
	}
	for (size_t k = 0; k < (start + (size_t)res + PAGE_SIZE - 1) / PAGE_SIZE; k++)
		put_page(pages[k]);
}

void random_sequence(iter_type kind, std::mt19937_64 &rng)
{
	unsigned int dir = rng() % 2 ? WRITE : READ;
	if (kind == ITER_DISCARD)
		dir = READ;
	layout l(kind, rng, dir);
	model m;
	m.count = l.addr.size();
	size_t extra = 0; // cut by truncation, to give back
	std::vector<u8> data(40000);
	for (int step = 0; step < 60; step++) {
		size_t n = rng() % 12000;
		size_t moved = std::min(n, m.count);
		switch (rng() % 9) {
		case 0: { // copy into the iterator
			for (size_t k = 0; k < n; k++)
				data[k] = (u8)rng();
			ASSERT_EQ(_copy_to_iter(data.data(), n, &l.it), moved);
			if (kind != ITER_DISCARD)
				for (size_t k = 0; k < moved; k++)
					ASSERT_EQ(*l.addr[m.pos + k], data[k]);
			m.pos += moved;
			m.count -= moved;
			break;
		}
		case 1: { // copy out of it
			if (kind == ITER_DISCARD)
				break;
			ASSERT_EQ(_copy_from_iter(data.data(), n, &l.it), moved);
			for (size_t k = 0; k < moved; k++)
				ASSERT_EQ(data[k], *l.addr[m.pos + k]);
			m.pos += moved;
			m.count -= moved;
			break;
		}
		case 2: // zero
			ASSERT_EQ(iov_iter_zero(n, &l.it), moved);
			if (kind != ITER_DISCARD)
				for (size_t k = 0; k < moved; k++)
					ASSERT_EQ(*l.addr[m.pos + k], 0);
			m.pos += moved;
			m.count -= moved;
			break;
		case 3:
		case 4:
			iov_iter_advance(&l.it, n);
			m.pos += moved;
			m.count -= moved;
			break;
		case 5: { // back over what was consumed
			size_t k = m.pos ? rng() % (m.pos + 1) : 0;
			iov_iter_revert(&l.it, k);
			m.pos -= k;
			m.count += k;
			break;
		}
		case 6: // truncate, or give the cut part back
			if (extra) {
				iov_iter_reexpand(&l.it, m.count + extra);
				m.count += extra;
				extra = 0;
			} else {
				size_t c = rng() % (m.count + 1);
				iov_iter_truncate(&l.it, c);
				extra = m.count - c;
				m.count = c;
			}
			break;
		case 7: { // saved state, restored (vector kinds)
			if (kind == ITER_XARRAY || kind == ITER_DISCARD)
				break;
			iov_iter_state st;
			iov_iter_save_state(&l.it, &st);
			iov_iter_advance(&l.it, n);
			iov_iter_restore(&l.it, &st);
			break;
		}
		case 8:
			if (kind == ITER_IOVEC || kind == ITER_BVEC || kind == ITER_XARRAY)
				check_get_pages(l, m, rng);
			break;
		}
		check_position(l, m);
		if (::testing::Test::HasFatalFailure())
			return;
	}
}

} // namespace

TEST(iov_iter, every_kind_matches_the_flat_model)
{
	uint64_t seed = zorka_test_seed(0x10f17e5);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	unsigned long free_before = free_page_count();
	const iter_type kinds[] = {ITER_IOVEC, ITER_KVEC, ITER_BVEC, ITER_XARRAY, ITER_DISCARD};
	for (iter_type kind : kinds) {
		SCOPED_TRACE("kind " + std::to_string(kind));
		for (int round = 0; round < 150; round++) {
			random_sequence(kind, rng);
			if (::testing::Test::HasFatalFailure())
				return;
		}
	}
	EXPECT_EQ(free_page_count(), free_before) << "page references leaked";
}

TEST(iov_iter, user_copy_stops_at_a_bad_segment)
{
	page *p = alloc_page(GFP_KERNEL);
	u8 *mem = (u8 *)page_address(p);
	iovec iov[] = {
		{user_ptr<void>((unsigned long)mem), 100},
		{user_ptr<void>((unsigned long)mem + 200), 50},
		{user_ptr<void>(TASK_SIZE_MAX - 10), 20}, // crosses the end of user space
		{user_ptr<void>((unsigned long)mem + 300), 50},
	};
	iov_iter it;
	iov_iter_init(&it, READ, iov, 4, 220);
	u8 src[220];
	std::memset(src, 0x5a, sizeof(src));
	EXPECT_EQ(_copy_to_iter(src, 220, &it), 150u);
	EXPECT_EQ(it.count, 70u);
	EXPECT_EQ(it.nr_segs, 2u);
	EXPECT_EQ(it.iov, &iov[2]);
	EXPECT_EQ(it.iov_offset, 0u);
	EXPECT_EQ(mem[249], 0x5a);
	EXPECT_NE(mem[300], 0x5a);
	// Pre-faulting reports the bytes from the bad segment on.
	EXPECT_EQ(fault_in_iov_iter_writeable(&it, 70), 70u);
	iov_iter_advance(&it, 20);
	EXPECT_EQ(fault_in_iov_iter_readable(&it, 70), 20u); // only 50 are there, the rest is beyond count
	put_page(p);
}

TEST(iov_iter, revert_limits_and_restore_of_other_kinds)
{
	u8 buf[64];
	kvec kv[] = {{buf, 10}, {buf + 20, 30}};
	iov_iter it;
	iov_iter_kvec(&it, WRITE, kv, 2, 40);
	iov_iter_advance(&it, 25);
	{
		zorka_test::expect_warnings w;
		iov_iter_revert(&it, MAX_RW_COUNT + 1);
		EXPECT_EQ(w.count(), 1);
	}
	EXPECT_EQ(it.count, 15u);
	iov_iter_revert(&it, 25);
	EXPECT_EQ(it.kvec, &kv[0]);
	EXPECT_EQ(it.iov_offset, 0u);
	EXPECT_EQ(it.nr_segs, 2u);
	EXPECT_EQ(iov_iter_single_seg_count(&it), 10u);

	xarray xa;
	xa_init(&xa);
	iov_iter_xarray(&it, READ, &xa, 0, 100);
	iov_iter_state st = {0, 50, 3};
	zorka_test::expect_warnings w;
	iov_iter_restore(&it, &st);
	iov_iter_restore(&it, &st);
	EXPECT_EQ(w.count(), 1);
	EXPECT_EQ(it.count, 100u);
}

TEST(iov_iter, queries)
{
	page *p = alloc_page(GFP_KERNEL);
	unsigned long base = (unsigned long)page_address(p);
	iovec iov[] = {
		{user_ptr<void>(base + 512), 1024},
		{user_ptr<void>(base), 0},
		{user_ptr<void>(base + 2048), 2048},
	};
	iov_iter it;
	iov_iter_init(&it, WRITE, iov, 3, 3072);
	EXPECT_EQ(iov_iter_alignment(&it), (base + 512) | 1024 | (base + 2048) | 2048);
	EXPECT_EQ(iov_iter_gap_alignment(&it), (base + 2048) | (base + 1536));
	EXPECT_EQ(iov_iter_npages(&it, 16), 2);
	EXPECT_EQ(iov_iter_npages(&it, 1), 1);
	iov_iter_truncate(&it, 1000);
	EXPECT_EQ(iov_iter_alignment(&it), (base + 512) | 1000);
	// The first non-empty segment only.
	page *pages[4];
	size_t start;
	iov_iter_reexpand(&it, 3072);
	EXPECT_EQ(iov_iter_get_pages(&it, pages, 4096, 4, &start), 1024);
	EXPECT_EQ(start, 512u);
	EXPECT_EQ(pages[0], p);
	put_page(pages[0]);
	page **arr = nullptr;
	iov_iter_advance(&it, 1024);
	EXPECT_EQ(iov_iter_get_pages_alloc(&it, &arr, 8192, &start), 2048);
	ASSERT_NE(arr, nullptr);
	EXPECT_EQ(arr[0], p);
	put_page(arr[0]);
	kvfree(arr);

	kvec kv[] = {{(void *)base, 10}};
	iov_iter_kvec(&it, WRITE, kv, 1, 10);
	EXPECT_EQ(iov_iter_get_pages(&it, pages, 10, 1, &start), -EFAULT);
	iov_iter_discard(&it, READ, 10);
	EXPECT_EQ(iov_iter_get_pages(&it, pages, 10, 1, &start), -EFAULT);
	EXPECT_EQ(iov_iter_npages(&it, 4), 0);
	iov_iter dup;
	EXPECT_EQ(dup_iter(&dup, &it, GFP_KERNEL), nullptr);
	iov_iter_init(&it, WRITE, iov, 3, 3072);
	const void *copy = dup_iter(&dup, &it, GFP_KERNEL);
	ASSERT_NE(copy, nullptr);
	EXPECT_NE(dup.iov, iov);
	EXPECT_EQ(std::memcmp(dup.iov, iov, sizeof(iov)), 0);
	kfree(copy);
	put_page(p);
}

// A compound page in an XArray spans its subpages; the walk starts at the
// subpage that holds the position.
TEST(iov_iter, xarray_compound_page_and_gaps)
{
	page *huge = alloc_pages(GFP_KERNEL | __GFP_COMP | __GFP_ZERO, HPAGE_PMD_ORDER);
	ASSERT_NE(huge, nullptr);
	huge->index = 512;
	xarray xa;
	xa_init(&xa);
	XA_STATE_ORDER(xas, &xa, 512, HPAGE_PMD_ORDER);
	xas_lock(&xas);
	xas_store(&xas, huge);
	xas_unlock(&xas);
	ASSERT_EQ(xas_error(&xas), 0);
	u8 *mem = (u8 *)page_address(huge);
	zorka::loff_t start = (zorka::loff_t)(512 + 3) * PAGE_SIZE + 100;
	iov_iter it;
	iov_iter_xarray(&it, READ, &xa, start, 3 * PAGE_SIZE);
	std::vector<u8> src(3 * PAGE_SIZE);
	for (size_t k = 0; k < src.size(); k++)
		src[k] = (u8)(k * 13);
	EXPECT_EQ(_copy_to_iter(src.data(), src.size(), &it), src.size());
	EXPECT_EQ(std::memcmp(mem + 3 * PAGE_SIZE + 100, src.data(), src.size()), 0);

	// Pages from the subpage of the position; a gap ends extraction.
	iov_iter_xarray(&it, WRITE, &xa, (zorka::loff_t)(512 + 510) * PAGE_SIZE + 10, 5 * PAGE_SIZE);
	page *pages[8];
	size_t pstart;
	EXPECT_EQ(iov_iter_get_pages(&it, pages, 5 * PAGE_SIZE, 8, &pstart), (ssize_t)(2 * PAGE_SIZE - 10));
	EXPECT_EQ(pstart, 10u);
	EXPECT_EQ(pages[0], nth_page(huge, 510));
	EXPECT_EQ(pages[1], nth_page(huge, 511));
	EXPECT_EQ(page_count(huge), 3);
	put_page(pages[0]);
	put_page(pages[1]);
	// A page limit cuts the result at whole pages.
	iov_iter_xarray(&it, WRITE, &xa, (zorka::loff_t)(512 + 10) * PAGE_SIZE, 3 * PAGE_SIZE + 100);
	EXPECT_EQ(iov_iter_get_pages(&it, pages, 3 * PAGE_SIZE + 100, 2, &pstart), (ssize_t)(2 * PAGE_SIZE));
	put_page(pages[0]);
	put_page(pages[1]);
	EXPECT_EQ(iov_iter_npages(&it, 100), 4);
	xa_destroy(&xa);
	put_page(huge);
}

TEST(iov_iter, page_copies_check_the_compound_range)
{
	page *p = alloc_pages(GFP_KERNEL | __GFP_COMP, 1);
	u8 buf[64];
	kvec kv[] = {{buf, sizeof(buf)}};
	iov_iter it;
	iov_iter_kvec(&it, READ, kv, 1, sizeof(buf));
	EXPECT_EQ(copy_page_to_iter(p, 2 * PAGE_SIZE - 32, 32, &it), 32u); // inside the compound page
	{
		zorka_test::expect_warnings w;
		EXPECT_EQ(copy_page_to_iter(p, 2 * PAGE_SIZE - 16, 32, &it), 0u);
		EXPECT_EQ(w.count(), 1);
	}
	set_bit(PG_arch_1, &p->flags);
	iov_iter_kvec(&it, WRITE, kv, 1, sizeof(buf));
	EXPECT_EQ(copy_page_from_iter(p, 0, 64, &it), 64u);
	EXPECT_FALSE(test_bit(PG_arch_1, &p->flags)) << "a written page is no longer clean";
	put_page(p);
}

TEST(iov_iter, import_iovec_limits)
{
	page *p = alloc_pages(GFP_KERNEL | __GFP_COMP, 5); // user memory for the arrays
	auto *uv = (iovec *)page_address(p);
	unsigned long data = (unsigned long)page_address(p) + 64 * 1024;
	iovec fast[UIO_FASTIOV];
	iovec *iovp = fast;
	iov_iter it;
	auto uarr = user_ptr<const iovec>((unsigned long)uv);

	EXPECT_EQ(import_iovec(READ, uarr, 1025, UIO_FASTIOV, &iovp, &it), -EINVAL);
	EXPECT_EQ(iovp, nullptr);
	iovp = fast;
	EXPECT_EQ(import_iovec(READ, uarr, 0, UIO_FASTIOV, &iovp, &it), 0);
	EXPECT_EQ(iovp, nullptr);

	// Lengths past the largest transfer: cut to exactly that, later ones emptied.
	for (int k = 0; k < 10; k++)
		uv[k] = {user_ptr<void>(data), 0x20000000};
	iovp = fast;
	EXPECT_EQ(import_iovec(WRITE, uarr, 10, UIO_FASTIOV, &iovp, &it), (ssize_t)MAX_RW_COUNT);
	ASSERT_NE(iovp, nullptr); // more than the fast array holds
	EXPECT_EQ(iovp[3].iov_len, MAX_RW_COUNT - 3 * 0x20000000UL);
	EXPECT_EQ(iovp[4].iov_len, 0u);
	EXPECT_EQ(it.count, MAX_RW_COUNT);
	kfree(iovp);

	// Negative lengths, and bases outside user space.
	uv[1].iov_len = (size_t)-1;
	iovp = fast;
	EXPECT_EQ(import_iovec(WRITE, uarr, 2, UIO_FASTIOV, &iovp, &it), -EINVAL);
	uv[1] = {user_ptr<void>(TASK_SIZE_MAX), 1};
	iovp = fast;
	EXPECT_EQ(import_iovec(WRITE, uarr, 2, UIO_FASTIOV, &iovp, &it), -EFAULT);
	EXPECT_EQ(iovp, nullptr);
	iovp = fast;
	EXPECT_EQ(import_iovec(WRITE, user_ptr<const iovec>(TASK_SIZE_MAX - 8), 1, UIO_FASTIOV, &iovp, &it), -EFAULT);

	// The 32-bit layout: length with bit 31 set is refused.
	auto *cv = (compat_iovec *)uv;
	cv[0] = {0x1000, 10};
	cv[1] = {0x2000, 0x80000000U};
	iovp = fast;
	EXPECT_EQ(__import_iovec(READ, uarr, 2, UIO_FASTIOV, &iovp, &it, true), -EINVAL);
	cv[1].iov_len = 20;
	iovp = fast;
	EXPECT_EQ(__import_iovec(READ, uarr, 2, UIO_FASTIOV, &iovp, &it, true), 30);
	EXPECT_EQ(fast[1].iov_base.addr(), 0x2000u);

	iovec one;
	EXPECT_EQ(import_single_range(READ, user_ptr<void>(data), 1UL << 31, &one, &it), 0);
	EXPECT_EQ(it.count, MAX_RW_COUNT);
	EXPECT_EQ(import_single_range(READ, user_ptr<void>(TASK_SIZE_MAX - 4), 8, &one, &it), -EFAULT);
	put_page(p);
}

// The pipe kind: a ring of 8 slots.
struct pipe_fixture : ::testing::Test {
	pipe_buffer bufs[8] = {};
	pipe_inode_info pipe = {0, 0, 8, 8, bufs};
	unsigned long free_before = free_page_count();

	void drain()
	{
		while (pipe.tail != pipe.head)
			pipe_buf_release(&pipe, &bufs[pipe.tail++ & 7]);
	}
	void TearDown() override
	{
		drain();
		EXPECT_EQ(free_page_count(), free_before) << "pipe pages leaked";
	}
};

TEST_F(pipe_fixture, copies_fill_fresh_pages)
{
	iov_iter it;
	iov_iter_pipe(&it, READ, &pipe, 3 * PAGE_SIZE);
	std::vector<u8> src(5000);
	for (size_t k = 0; k < src.size(); k++)
		src[k] = (u8)(k * 3 + 1);
	EXPECT_EQ(_copy_to_iter(src.data(), 5000, &it), 5000u);
	EXPECT_EQ(pipe.head, 2u);
	EXPECT_EQ(bufs[0].len, PAGE_SIZE);
	EXPECT_EQ(bufs[1].len, 5000 - PAGE_SIZE);
	EXPECT_EQ(std::memcmp(page_address(bufs[1].page), src.data() + PAGE_SIZE, 5000 - PAGE_SIZE), 0);
	// The tail of our own page is used first.
	EXPECT_EQ(iov_iter_zero(100, &it), 100u);
	EXPECT_EQ(pipe.head, 2u);
	EXPECT_EQ(bufs[1].len, 5100 - PAGE_SIZE);
	EXPECT_EQ(it.count, 3 * PAGE_SIZE - 5100);
	{
		zorka_test::expect_warnings w;
		EXPECT_EQ(_copy_from_iter(src.data(), 1, &it), 0u) << "a pipe is only filled";
		EXPECT_EQ(w.count(), 1);
	}
	// Revert drops the buffers past the position.
	iov_iter_revert(&it, 1100);
	EXPECT_EQ(pipe.head, 1u);
	EXPECT_EQ(bufs[0].len, 4000u);
	iov_iter_revert(&it, 4000);
	EXPECT_EQ(pipe.head, 0u);
	EXPECT_EQ(it.count, 3 * PAGE_SIZE);
}

TEST_F(pipe_fixture, linked_pages_grow_one_buffer)
{
	page *p = alloc_page(GFP_KERNEL);
	iov_iter it;
	iov_iter_pipe(&it, READ, &pipe, 10000);
	EXPECT_EQ(copy_page_to_iter(p, 100, 200, &it), 200u);
	EXPECT_EQ(copy_page_to_iter(p, 300, 50, &it), 50u);
	EXPECT_EQ(pipe.head, 1u);
	EXPECT_EQ(bufs[0].len, 250u);
	EXPECT_EQ(bufs[0].ops, &page_cache_pipe_buf_ops);
	EXPECT_EQ(page_count(p), 2);
	// Not adjacent: a new buffer.
	EXPECT_EQ(copy_page_to_iter(p, 0, 10, &it), 10u);
	EXPECT_EQ(pipe.head, 2u);
	EXPECT_EQ(page_count(p), 3);
	// Page extraction pushes fresh pages for the rest of the ring.
	page *pages[8];
	size_t start;
	EXPECT_EQ(iov_iter_npages(&it, 100), 6);
	ssize_t got = iov_iter_get_pages(&it, pages, 2 * PAGE_SIZE, 8, &start);
	EXPECT_EQ(got, (ssize_t)(2 * PAGE_SIZE));
	EXPECT_EQ(start, 0u);
	EXPECT_EQ(pipe.head, 4u);
	put_page(pages[0]);
	put_page(pages[1]);
	drain();
	EXPECT_EQ(page_count(p), 1);
	put_page(p);
}

TEST_F(pipe_fixture, sanity_failure_moves_nothing)
{
	iov_iter it;
	iov_iter_pipe(&it, READ, &pipe, 100);
	pipe.head = 3; // someone else moved the ring
	zorka_test::klog_clear();
	zorka_test::expect_warnings w;
	EXPECT_EQ(_copy_to_iter("x", 1, &it), 0u);
	page *pages[1];
	size_t start;
	EXPECT_EQ(iov_iter_get_pages(&it, pages, 1, 1, &start), -EFAULT);
	EXPECT_EQ(w.count(), 2);
	EXPECT_NE(zorka_test::klog().find("idx = 0, offset = 0\n"), std::string::npos);
	EXPECT_NE(zorka_test::klog().find("head = 3, tail = 0, buffers = 8\n"), std::string::npos);
	pipe.head = 0;
}
