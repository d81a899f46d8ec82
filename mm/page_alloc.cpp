// The least page allocator: 2^order blocks from one fixed pool.
//
// First form until the buddy allocator: a bitmap of the pool's pages,
// first fit on naturally aligned runs, under one lock. Enough for the
// library's users (scatter lists, pipe pages, tests) to hold real pages
// with real descriptors.
#include <zorka/bitmap.h>
#include <zorka/mm.h>
#include <zorka/spinlock.h>
#include <zorka/string.h>

namespace zorka {

namespace {

// Registered descriptor runs. Added at start-up, read without locking.
struct memmap_range {
	unsigned long start_pfn;
	unsigned long nr_pages;
	page *map;
};
constexpr unsigned int MAX_MEMMAP_RANGES = 8;
constinit memmap_range memmap_ranges[MAX_MEMMAP_RANGES] = {};
constinit unsigned int nr_memmap_ranges;

constexpr unsigned long POOL_PAGES = 2048;
constinit page pool_map[POOL_PAGES] = {};
constinit unsigned long pool_used[POOL_PAGES / BITS_PER_LONG];
constinit unsigned long pool_start_pfn;
constinit unsigned long pool_nr;
constinit unsigned long pool_free;
constinit bool pool_ready;
constinit spinlock_t pool_lock = __SPIN_LOCK_UNLOCKED(pool_lock);

void pool_init_locked()
{
	unsigned long nr;
	void *base = page_pool_arena(&nr);
	BUG_ON(!base || ((unsigned long)base & ((PAGE_SIZE << HPAGE_PMD_ORDER) - 1)));
	if (nr > POOL_PAGES)
		nr = POOL_PAGES;
	pool_start_pfn = virt_to_pfn(base);
	pool_nr = nr;
	pool_free = nr;
	memmap_add_range(pool_start_pfn, nr, pool_map);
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
	unsigned long first = page_to_pfn(p) - pool_start_pfn;
	unsigned long n = 1UL << order;
	BUG_ON(first >= pool_nr || first + n > pool_nr);
	for (unsigned long i = 0; i < n; i++)
		memset(&p[i], 0, sizeof(page));
	spin_guard g(&pool_lock);
	for (unsigned long i = first; i < first + n; i++) {
		BUG_ON(!test_bit(i, pool_used));
		__clear_bit(i, pool_used);
	}
	pool_free += n;
}

} // namespace

void memmap_add_range(unsigned long start_pfn, unsigned long nr_pages, page *map)
{
	unsigned int n = nr_memmap_ranges;
	BUG_ON(n == MAX_MEMMAP_RANGES);
	memmap_ranges[n] = {start_pfn, nr_pages, map};
	__atomic_store_n(&nr_memmap_ranges, n + 1, __ATOMIC_RELEASE);
}

page *pfn_to_page(unsigned long pfn)
{
	unsigned int n = __atomic_load_n(&nr_memmap_ranges, __ATOMIC_ACQUIRE);
	for (unsigned int i = 0; i < n; i++) {
		const memmap_range &r = memmap_ranges[i];
		if (pfn - r.start_pfn < r.nr_pages)
			return r.map + (pfn - r.start_pfn);
	}
	return nullptr;
}

unsigned long page_to_pfn(const page *p)
{
	unsigned int n = __atomic_load_n(&nr_memmap_ranges, __ATOMIC_ACQUIRE);
	for (unsigned int i = 0; i < n; i++) {
		const memmap_range &r = memmap_ranges[i];
		if (p >= r.map && p < r.map + r.nr_pages)
			return r.start_pfn + (unsigned long)(p - r.map);
	}
	BUG();
}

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
		p[1].compound_nr = (u32)n;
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
