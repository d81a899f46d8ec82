// Pageblock flags, and the least page allocator: 2^order blocks from one
// fixed pool. The buddy allocator replaces the pool; boot set-up already
// types every pageblock.
#include <zorka/bitmap.h>
#include <zorka/bug.h>
#include <zorka/mm.h>
#include <zorka/mmzone.h>
#include <zorka/sparse.h>
#include <zorka/spinlock.h>
#include <zorka/string.h>

namespace zorka {

constinit int page_group_by_mobility_disabled = 0;

namespace {

unsigned long *get_pageblock_bitmap(unsigned long pfn)
{
	return __pfn_to_section(pfn)->usage->pageblock_flags;
}

// Word (bit 14 of the pfn) and bit offset of a pfn's pageblock bits.
unsigned long pfn_to_bitidx(unsigned long pfn)
{
	pfn &= PAGES_PER_SECTION - 1;
	return (pfn >> pageblock_order) * NR_PAGEBLOCK_BITS;
}

} // namespace

unsigned long get_pfnblock_flags_mask(const page *p, unsigned long pfn, unsigned long mask)
{
	unsigned long *bitmap = get_pageblock_bitmap(pfn);
	unsigned long bitidx = pfn_to_bitidx(pfn);
	unsigned long word = __atomic_load_n(&bitmap[bitidx / 64], __ATOMIC_RELAXED);
	return (word >> (bitidx % 64)) & mask;
}

void set_pfnblock_flags_mask(page *p, unsigned long flags, unsigned long pfn, unsigned long mask)
{
	unsigned long *bitmap = get_pageblock_bitmap(pfn);
	unsigned long bitidx = pfn_to_bitidx(pfn);
	unsigned long *wordp = &bitmap[bitidx / 64];
	unsigned shift = bitidx % 64;
	mask <<= shift;
	flags <<= shift;
	// Neighbouring blocks share the word: never lose their updates.
	unsigned long word = __atomic_load_n(wordp, __ATOMIC_RELAXED);
	while (!__atomic_compare_exchange_n(wordp, &word, (word & ~mask) | flags, false,
					    __ATOMIC_RELAXED, __ATOMIC_RELAXED))
		;
}

void set_pageblock_migratetype(page *p, int migratetype)
{
	if (unlikely(page_group_by_mobility_disabled && migratetype < MIGRATE_PCPTYPES))
		migratetype = MIGRATE_UNMOVABLE;
	set_pfnblock_flags_mask(p, (unsigned long)migratetype, page_to_pfn(p), MIGRATETYPE_MASK);
}

// The pool, first form until the buddy allocator: a bitmap of the pool's
// pages, first fit on naturally aligned runs, under one lock. Enough for the
// library's users (scatter lists, pipe pages, tests) to hold real pages with
// their descriptors in the memory map.
namespace {

constexpr unsigned long POOL_PAGES = 2048;
constinit page *pool_map;
constinit unsigned long pool_used[POOL_PAGES / BITS_PER_LONG];
constinit unsigned long pool_nr;
constinit unsigned long pool_free;
constinit bool pool_ready;
constinit spinlock_t pool_lock = __SPIN_LOCK_UNLOCKED(pool_lock);

// Free pool pages have no references and no state; the zone and other
// fields kept above the flag bits stay as boot set-up left them.
void pool_reset_page(page *p)
{
	unsigned long keep = p->flags & ~((1UL << __NR_PAGEFLAGS) - 1);
	memset(p, 0, sizeof(*p));
	p->flags = keep;
	atomic_set(&p->_mapcount, -1);
}

void pool_init_locked()
{
	unsigned long nr;
	void *base = page_pool_arena(&nr);
	BUG_ON(!base || ((unsigned long)base & ((PAGE_SIZE << HPAGE_PMD_ORDER) - 1)));
	if (nr > POOL_PAGES)
		nr = POOL_PAGES;
	pool_map = virt_to_page(base);
	BUG_ON(!pool_map || !virt_to_page((char *)base + (nr - 1) * PAGE_SIZE));
	for (unsigned long i = 0; i < nr; i++)
		pool_reset_page(&pool_map[i]);
	pool_nr = nr;
	pool_free = nr;
	pool_ready = true;
}

bool pool_range_free(unsigned long first, unsigned long n)
{
	for (unsigned long i = first; i < first + n; i++)
		if (test_bit(i, pool_used))
			return false;
	return true;
}

void pool_release(page *p, unsigned int order)
{
	unsigned long first = (unsigned long)(p - pool_map);
	unsigned long n = 1UL << order;
	BUG_ON(p < pool_map || first >= pool_nr || first + n > pool_nr);
	for (unsigned long i = 0; i < n; i++)
		pool_reset_page(&p[i]);
	spin_guard g(&pool_lock);
	for (unsigned long i = first; i < first + n; i++) {
		BUG_ON(!test_bit(i, pool_used));
		__clear_bit(i, pool_used);
	}
	pool_free += n;
}

} // namespace

page *alloc_pages(gfp_t gfp, unsigned int order)
{
	unsigned long n = 1UL << order;
	unsigned long first = ~0UL;
	{
		spin_guard g(&pool_lock);
		if (!pool_ready)
			pool_init_locked();
		for (unsigned long i = 0; i + n <= pool_nr; i += n) {
			if (pool_range_free(i, n)) {
				first = i;
				break;
			}
		}
		if (first == ~0UL)
			return nullptr;
		for (unsigned long i = first; i < first + n; i++)
			__set_bit(i, pool_used);
		pool_free -= n;
	}
	page *p = pool_map + first;
	set_page_count(p, 1);
	if (order && (gfp & __GFP_COMP)) {
		__set_bit(PG_head, &p->flags);
		for (unsigned long i = 1; i < n; i++)
			WRITE_ONCE(p[i].compound_head, (unsigned long)p | 1);
		p[1].compound_dtor = 1;
		p[1].compound_order = (u8)order;
		p[1].compound_nr = (unsigned int)n;
	}
	if (gfp & __GFP_ZERO)
		memset(page_address(p), 0, PAGE_SIZE << order);
	return p;
}

void __free_pages(page *p, unsigned int order)
{
	if (atomic_dec_and_test(&p->_refcount))
		pool_release(p, order);
}

void free_unref_page(page *p, unsigned int order)
{
	pool_release(p, order);
}

void free_compound_page(page *head)
{
	pool_release(head, compound_order(head));
}

unsigned long page_pool_free_pages()
{
	spin_guard g(&pool_lock);
	if (!pool_ready)
		pool_init_locked();
	return pool_free;
}

} // namespace zorka
