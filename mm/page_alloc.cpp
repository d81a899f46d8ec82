// Pageblock flags and the buddy allocator: free areas per order and
// migratetype, per-CPU page lists, freeing with merging, the first-form
// slow path, watermarks, per-CPU list sizing and the free-area report.
#include <zorka/bitops.h>
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/kstrtox.h>
#include <zorka/jiffies.h>
#include <zorka/gfp.h>
#include <zorka/init.h>
#include <zorka/math.h>
#include <zorka/memblock.h>
#include <zorka/mm.h>
#include <zorka/mmzone.h>
#include <zorka/panic.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>
#include <zorka/ratelimit.h>
#include <zorka/sched.h>
#include <zorka/slab.h>
#include <zorka/sparse.h>
#include <zorka/string.h>
#include <zorka/utility.h>
#include <zorka/vmstat.h>

#include "internal.h"

#ifndef ZORKA_HOST
#include <asm/memory.h>
#endif

namespace zorka {

constinit int page_group_by_mobility_disabled = 0;
constexpr const char *const migratetype_names[MIGRATE_TYPES] = {
	"Unmovable", "Movable", "Reclaimable", "CMA", "HighAtomic", "Isolate"};

constinit unsigned long totalram_pages_ = 0;
constinit unsigned long totalreserve_pages = 0;
// Nothing sleeps or reclaims until the scheduler can block.
constinit gfp_t gfp_allowed_mask = 0xffff33f;
static_assert((0xfffffffU & ~(__GFP_IO | __GFP_FS | __GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM)) == 0xffff33fU);
constinit bool init_on_alloc = true, init_on_free = false;

constinit int min_free_kbytes = 1024;
constinit int user_min_free_kbytes = -1;
constinit int watermark_scale_factor = 10;
constinit int watermark_boost_factor = 15000;
constinit int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES] = {256, 32, 0};
constinit int percpu_pagelist_high_fraction = 0;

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

int gfp_zone(gfp_t gfp)
{
	unsigned bit = gfp & GFP_ZONEMASK;
	return (int)((GFP_ZONE_TABLE >> (2 * bit)) & 3);
}

int gfp_migratetype(gfp_t gfp)
{
	if (unlikely(page_group_by_mobility_disabled))
		return MIGRATE_UNMOVABLE;
	return (int)((gfp & GFP_MOVABLE_MASK) >> GFP_MOVABLE_SHIFT);
}

#ifdef ZORKA_HOST
phys_addr_t (*page_test_virt_to_phys)(const void *) = nullptr;

void *page_address(const page *p)
{
	return memblock_test_phys_to_virt((phys_addr_t)page_to_pfn(p) << 12);
}

page *virt_to_page(const void *addr)
{
	return pfn_to_page(page_test_virt_to_phys(addr) >> 12);
}
#else
void *page_address(const page *p)
{
	return __va((phys_addr_t)page_to_pfn(p) << 12);
}

page *virt_to_page(const void *addr)
{
	return pfn_to_page(__pa((unsigned long)addr) >> 12);
}
#endif

namespace {

const char *task_comm()
{
#ifdef ZORKA_HOST
	return "host";
#else
	return current->comm;
#endif
}

// Per-CPU page lists of every zone once the boot lists are replaced.
DEFINE_PER_CPU(per_cpu_pages, zone_pagesets[MAX_NR_ZONES]);

struct bad_page_state {
	unsigned long resume, nr_shown, nr_unshown;
};
constinit bad_page_state bad_state = {};

void bad_page(page *p, const char *reason)
{
	// Bursts of 60 reports, then only a count for a minute.
	if (bad_state.nr_shown == 60) {
		if ((long)(jiffies - bad_state.resume) < 0) {
			bad_state.nr_unshown++;
			goto out;
		}
		if (bad_state.nr_unshown) {
			pr_alert("BUG: Bad page state: %lu messages suppressed\n", bad_state.nr_unshown);
			bad_state.nr_unshown = 0;
		}
		bad_state.nr_shown = 0;
	}
	if (bad_state.nr_shown++ == 0)
		bad_state.resume = jiffies + 60 * HZ;
	pr_alert("BUG: Bad page state in process %s  pfn:%05lx\n", task_comm(), page_to_pfn(p));
	pr_alert("page:%p refcount:%d mapcount:%d mapping:%p index:%#lx flags:%#lx\n", p,
		 atomic_read(&p->_refcount), atomic_read(&p->_mapcount), p->mapping, p->index, p->flags);
	pr_alert("page dumped because: %s\n", reason);
	dump_stack();
out:
	// Forget any buddy state: the page never returns to the free lists.
	atomic_set(&p->_mapcount, -1);
	add_taint(5);
}

const char *page_bad_reason(const page *p, unsigned long flags)
{
	const char *reason = nullptr;
	if (unlikely(atomic_read(&p->_mapcount) != -1))
		reason = "nonzero mapcount";
	if (unlikely(p->mapping != nullptr))
		reason = "non-NULL mapping";
	if (unlikely(atomic_read(&p->_refcount) != 0))
		reason = "nonzero _refcount";
	if (unlikely(p->flags & flags))
		reason = flags == PAGE_FLAGS_CHECK_AT_PREP ? "PAGE_FLAGS_CHECK_AT_PREP flag(s) set"
							   : "PAGE_FLAGS_CHECK_AT_FREE flag(s) set";
	if (unlikely(p->memcg_data))
		reason = "page still charged to cgroup";
	return reason;
}

bool check_free_page(page *p)
{
	const char *reason = page_bad_reason(p, PAGE_FLAGS_CHECK_AT_FREE);
	if (likely(!reason))
		return false;
	bad_page(p, reason);
	return true;
}

bool check_new_page(page *p)
{
	const char *reason = page_bad_reason(p, PAGE_FLAGS_CHECK_AT_PREP);
	if (likely(!reason))
		return false;
	bad_page(p, reason);
	return true;
}

bool check_new_pages(page *p, unsigned order)
{
	for (unsigned long i = 0; i < (1UL << order); i++)
		if (unlikely(check_new_page(p + i)))
			return true;
	return false;
}

void clear_highpages(page *p, unsigned long n)
{
	for (unsigned long i = 0; i < n; i++)
		memset(page_address(p + i), 0, 4096);
}

inline void set_buddy_order(page *p, unsigned order)
{
	p->private_ = order;
	__SetPageBuddy(p);
}

// A free block head of exactly this order in the same zone.
inline bool page_is_buddy(const page *p, const page *buddy, unsigned order)
{
	return PageBuddy(buddy) && buddy_order(buddy) == order && page_zonenum(p) == page_zonenum(buddy);
}

inline void add_to_free_list(page *p, zone *z, unsigned order, int mt)
{
	free_area *area = &z->free_area[order];
	list_add(&p->lru, &area->free_list[mt]);
	area->nr_free++;
}

inline void add_to_free_list_tail(page *p, zone *z, unsigned order, int mt)
{
	free_area *area = &z->free_area[order];
	list_add_tail(&p->lru, &area->free_list[mt]);
	area->nr_free++;
}

inline void move_to_free_list(page *p, zone *z, unsigned order, int mt)
{
	list_move(&p->lru, &z->free_area[order].free_list[mt]);
}

inline void del_page_from_free_list(page *p, zone *z, unsigned order)
{
	p->flags &= ~(1UL << PG_uptodate);	// the "reported" mark of free blocks
	list_del(&p->lru);
	__ClearPageBuddy(p);
	p->private_ = 0;
	z->free_area[order].nr_free--;
}

inline page *get_page_from_free_area(free_area *area, int mt)
{
	return list_first_entry_or_null(&area->free_list[mt], page, lru);
}

// The upper halves of a split block go back as free blocks of falling order.
inline void expand(zone *z, page *p, unsigned low, unsigned high, int mt)
{
	unsigned long size = 1UL << high;
	while (high > low) {
		high--;
		size >>= 1;
		add_to_free_list(&p[size], z, high, mt);
		set_buddy_order(&p[size], high);
	}
}

inline void set_pcppage_migratetype(page *p, int mt) { p->index = (unsigned long)mt; }
inline int get_pcppage_migratetype(const page *p) { return (int)p->index; }

page *__rmqueue_smallest(zone *z, unsigned order, int mt)
{
	for (unsigned o = order; o < MAX_ORDER; o++) {
		free_area *area = &z->free_area[o];
		page *p = get_page_from_free_area(area, mt);
		if (!p)
			continue;
		del_page_from_free_list(p, z, o);
		expand(z, p, order, o, mt);
		set_pcppage_migratetype(p, mt);
		return p;
	}
	return nullptr;
}

constexpr int fallbacks[MIGRATE_TYPES][2] = {
	{MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE},
	{MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE},
	{MIGRATE_UNMOVABLE, MIGRATE_MOVABLE},
};

bool can_steal_fallback(unsigned order, int start_mt)
{
	return order >= pageblock_order / 2 || start_mt == MIGRATE_RECLAIMABLE ||
	       start_mt == MIGRATE_UNMOVABLE || page_group_by_mobility_disabled;
}

int find_suitable_fallback(free_area *area, unsigned order, int mt, bool only_stealable, bool *can_steal)
{
	*can_steal = false;
	if (area->nr_free == 0)
		return -1;
	for (int i = 0; i < 2; i++) {
		int fb = fallbacks[mt][i];
		if (list_empty(&area->free_list[fb]))
			continue;
		if (can_steal_fallback(order, mt))
			*can_steal = true;
		if (!only_stealable || *can_steal)
			return fb;
	}
	return -1;
}

void boost_watermark(zone *z)
{
	if (!watermark_boost_factor || zone_managed_pages(z) < pageblock_nr_pages * 4)
		return;
	unsigned long high = z->_watermark[WMARK_HIGH];
	unsigned long max_boost = high / 10000 * (unsigned long)watermark_boost_factor +
				  high % 10000 * (unsigned long)watermark_boost_factor / 10000;
	if (!max_boost)
		return;
	max_boost = max(pageblock_nr_pages, max_boost);
	z->watermark_boost = min(z->watermark_boost + pageblock_nr_pages, max_boost);
}

void steal_suitable_fallback(zone *z, page *p, int alloc_flags, int start_type, bool whole_block)
{
	unsigned current_order = buddy_order(p);
	int old_type = get_pageblock_migratetype(p, page_to_pfn(p));
	if (old_type == MIGRATE_HIGHATOMIC)
		goto single_page;
	if (current_order >= pageblock_order) {
		for (unsigned long i = 0; i < (1UL << current_order); i += pageblock_nr_pages)
			set_pageblock_migratetype(p + i, start_type);
		goto single_page;
	}
	boost_watermark(z);
	if (z->watermark_boost && (alloc_flags & ALLOCF_KSWAPD))
		__atomic_fetch_or(&z->flags, 1UL << ZONE_BOOSTED_WATERMARK, __ATOMIC_RELAXED);
	if (!whole_block)
		goto single_page;
	{
		int movable = 0;
		int free_pages = move_freepages_block(z, p, start_type, &movable);
		int alike;
		if (start_type == MIGRATE_MOVABLE)
			alike = movable;
		else if (old_type == MIGRATE_MOVABLE)
			alike = (int)pageblock_nr_pages - free_pages - movable;
		else
			alike = 0;
		if (!free_pages)
			goto single_page;
		if (free_pages + alike >= (int)(pageblock_nr_pages >> 1) || page_group_by_mobility_disabled)
			set_pageblock_migratetype(p, start_type);
		return;
	}
single_page:
	move_to_free_list(p, z, current_order, start_type);
}

bool __rmqueue_fallback(zone *z, int order, int start_mt, int alloc_flags)
{
	int min_order = order;
	bool can_steal;
	int fallback_mt = -1;
	int current_order;
	if (alloc_flags & ALLOCF_NOFRAGMENT)
		min_order = (int)pageblock_order;
	for (current_order = MAX_ORDER - 1; current_order >= min_order; current_order--) {
		fallback_mt = find_suitable_fallback(&z->free_area[current_order], (unsigned)current_order,
						     start_mt, false, &can_steal);
		if (fallback_mt == -1)
			continue;
		// Small movable requests take the smallest block, not a whole one.
		if (!can_steal && start_mt == MIGRATE_MOVABLE && current_order > order)
			goto find_smallest;
		goto do_steal;
	}
	return false;
find_smallest:
	for (current_order = order; current_order < (int)MAX_ORDER; current_order++) {
		fallback_mt = find_suitable_fallback(&z->free_area[current_order], (unsigned)current_order,
						     start_mt, false, &can_steal);
		if (fallback_mt != -1)
			break;
	}
	if (fallback_mt == -1)
		return false;
do_steal:
	page *p = get_page_from_free_area(&z->free_area[current_order], fallback_mt);
	steal_suitable_fallback(z, p, alloc_flags, start_mt, can_steal);
	return true;
}

page *__rmqueue(zone *z, unsigned order, int mt, int alloc_flags) ZORKA_REQUIRES(z->lock)
{
	page *p;
retry:
	p = __rmqueue_smallest(z, order, mt);
	if (unlikely(!p) && mt < MIGRATE_PCPTYPES && mt != MIGRATE_CMA &&
	    __rmqueue_fallback(z, (int)order, mt, alloc_flags))
		goto retry;
	return p;
}

page *__rmqueue_cma(zone *z, unsigned order)
{
	return __rmqueue_smallest(z, order, MIGRATE_CMA);
}

int rmqueue_bulk(zone *z, unsigned order, int count, list_head *list, int mt, int alloc_flags)
{
	int allocated = 0;
	spin_lock(&z->lock);
	int i;
	for (i = 0; i < count; i++) {
		page *p = mt == MIGRATE_CMA ? __rmqueue_cma(z, order) : __rmqueue(z, order, mt, alloc_flags);
		if (unlikely(!p))
			break;
		if (unlikely(check_new_page(p)))
			continue;
		list_add_tail(&p->lru, list);
		allocated++;
		if (get_pcppage_migratetype(p) == MIGRATE_CMA)
			__mod_zone_page_state(z, NR_FREE_CMA_PAGES, -(1L << order));
	}
	__mod_zone_page_state(z, NR_FREE_PAGES, -((long)i << order));
	spin_unlock(&z->lock);
	return allocated;
}

page *__rmqueue_pcplist(zone *z, unsigned order, int mt, int alloc_flags, per_cpu_pages *pcp)
{
	list_head *list;
	if (mt == MIGRATE_MOVABLE && (alloc_flags & ALLOCF_CMA)) {
		list = &pcp->lists[order_to_pindex(MIGRATE_CMA, order)];
		if (list_empty(list))
			pcp->count += rmqueue_bulk(z, order, pcp->batch, list, MIGRATE_CMA, alloc_flags) << order;
		if (!list_empty(list))
			goto take;
	}
	list = &pcp->lists[order_to_pindex(mt, order)];
	if (list_empty(list)) {
		pcp->count += rmqueue_bulk(z, order, pcp->batch, list, mt, alloc_flags) << order;
		if (list_empty(list))
			return nullptr;
	}
take:
	page *p = list_first_entry(list, page, lru);
	list_del(&p->lru);
	pcp->count -= 1 << order;
	return p;
}

void prep_compound_page(page *p, unsigned order)
{
	unsigned long nr = 1UL << order;
	p->flags |= 1UL << PG_head;
	for (unsigned long i = 1; i < nr; i++) {
		page *t = p + i;
		t->mapping = (void *)PAGE_POISON_MAPPING;
		t->compound_head = (unsigned long)p | 1;
	}
	p[1].compound_dtor = COMPOUND_PAGE_DTOR;
	p[1].compound_order = (u8)order;
	atomic_set(&p[1].compound_mapcount, -1);
	p[1].compound_nr = (unsigned)nr;
	if (order >= 2)
		atomic_set(&p[2].hpage_pinned_refcount, 0);
}

// Free-time preparation; false when the block must be leaked.
bool free_pages_prepare(page *p, unsigned order, bool check_head)
{
	int bad = 0;
	if (order) {
		bool compound = PageHead(p);
		if (compound)
			p[1].flags &= ~(1UL << PG_workingset);	// the double-map mark of the first tail
		for (unsigned long i = 1; i < (1UL << order); i++) {
			if (compound) {
				p[i].mapping = nullptr;
				p[i].compound_head = 0;
			}
			if (check_free_page(p + i)) {
				bad++;
				continue;
			}
			p[i].flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
		}
	}
	if ((unsigned long)p->mapping & 3)
		p->mapping = nullptr;
	if (check_head && check_free_page(p))
		bad++;
	if (bad)
		return false;
	p->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	if (init_on_free)
		clear_highpages(p, 1UL << order);
	return true;
}

int nr_pcp_free(per_cpu_pages *pcp, int high, int batch)
{
	int max_nr_free = high - batch;
	if (unlikely(high < batch))
		return 1;
	int min_nr_free = batch;
	int nr = batch << pcp->free_factor;
	nr = min(max(nr, min_nr_free), max_nr_free);
	if (batch << pcp->free_factor < max_nr_free)
		pcp->free_factor++;
	return nr;
}

void free_unref_page_commit(page *p, per_cpu_pages *pcp, zone *z, unsigned order, int mt)
{
	list_add(&p->lru, &pcp->lists[order_to_pindex(mt, order)]);
	pcp->count += 1 << order;
	int high = __atomic_load_n(&pcp->high, __ATOMIC_RELAXED);
	int batch = __atomic_load_n(&pcp->batch, __ATOMIC_RELAXED);
	if (high && (__atomic_load_n(&z->flags, __ATOMIC_RELAXED) & (1UL << ZONE_RECLAIM_ACTIVE)))
		high = min(4 * batch, high);
	if (pcp->count >= high)
		free_pcppages_bulk(z, nr_pcp_free(pcp, high, batch), pcp);
}

inline per_cpu_pages *this_pcp(zone *z) { return this_cpu_ptr(z->per_cpu_pageset); }

} // namespace

void __mod_zone_freepage_state(zone *z, long nr_pages, int migratetype)
{
	__mod_zone_page_state(z, NR_FREE_PAGES, nr_pages);
	if (migratetype == MIGRATE_CMA)
		__mod_zone_page_state(z, NR_FREE_CMA_PAGES, nr_pages);
}

int move_freepages_block(zone *z, page *p, int migratetype, int *num_movable)
{
	unsigned long pfn = page_to_pfn(p);
	unsigned long start_pfn = pfn & ~(pageblock_nr_pages - 1);
	unsigned long end_pfn = start_pfn + pageblock_nr_pages - 1;
	if (num_movable)
		*num_movable = 0;
	if (start_pfn < z->zone_start_pfn)
		start_pfn = pfn;
	if (end_pfn >= zone_end_pfn(z))
		return 0;
	int moved = 0;
	for (pfn = start_pfn; pfn <= end_pfn;) {
		page *q = pfn_to_page(pfn);
		if (!PageBuddy(q)) {
			if (num_movable && (q->flags & (1UL << PG_lru)))
				(*num_movable)++;
			pfn++;
			continue;
		}
		unsigned order = buddy_order(q);
		move_to_free_list(q, z, order, migratetype);
		pfn += 1UL << order;
		moved += 1 << order;
	}
	return moved;
}

void __free_one_page(page *p, unsigned long pfn, zone *z, unsigned order, int migratetype, fpi_t fpi)
{
	unsigned long buddy_pfn = 0;
	if (migratetype != MIGRATE_ISOLATE)
		__mod_zone_freepage_state(z, 1L << order, migratetype);
	// Blocks never grow past a pageblock, so pageblocks never join. Pfn
	// differences are signed: a buddy may lie below.
	while (order < MAX_ORDER - 1) {
		buddy_pfn = pfn ^ (1UL << order);
		page *buddy = p + ((long)buddy_pfn - (long)pfn);
		if (!page_is_buddy(p, buddy, order))
			break;
		del_page_from_free_list(buddy, z, order);
		unsigned long combined = buddy_pfn & pfn;
		p = p + ((long)combined - (long)pfn);
		pfn = combined;
		order++;
	}
	set_buddy_order(p, order);

	bool to_tail = false;
	if (fpi & FREEF_TO_TAIL) {
		to_tail = true;
	} else if (order < MAX_ORDER - 2) {
		// Freeing the buddy soon may merge this block: keep it at the tail.
		unsigned long combined = buddy_pfn & pfn;
		page *higher = p + ((long)combined - (long)pfn);
		page *higher_buddy = higher + ((long)(combined ^ (1UL << (order + 1))) - (long)combined);
		to_tail = page_is_buddy(higher, higher_buddy, order + 1);
	}
	if (to_tail)
		add_to_free_list_tail(p, z, order, migratetype);
	else
		add_to_free_list(p, z, order, migratetype);
}

void free_one_page(zone *z, page *p, unsigned long pfn, unsigned order, int migratetype, fpi_t fpi)
{
	unsigned long flags;
	spin_lock_irqsave(&z->lock, flags);
	if (unlikely(z->nr_isolate_pageblock || migratetype == MIGRATE_ISOLATE))
		migratetype = get_pageblock_migratetype(p, pfn);
	__free_one_page(p, pfn, z, order, migratetype, fpi);
	spin_unlock_irqrestore(&z->lock, flags);
}

void free_pcppages_bulk(zone *z, int count, per_cpu_pages *pcp)
{
	int pindex = 0, batch_free = 0, nr_freed = 0;
	LIST_HEAD(head);
	count = min(pcp->count, count);
	while (count > 0) {
		list_head *list;
		do {
			batch_free++;
			if (++pindex == NR_PCP_LISTS)
				pindex = 0;
			list = &pcp->lists[pindex];
		} while (list_empty(list));
		if (batch_free == NR_PCP_LISTS)
			batch_free = count;
		unsigned order = pindex_to_order(pindex);
		do {
			page *p = list_last_entry(list, page, lru);
			list_del(&p->lru);
			nr_freed += 1 << order;
			count -= 1 << order;
			if (check_free_page(p))
				continue;
			p->index = ((unsigned long)get_pcppage_migratetype(p) << 8) | order;
			list_add_tail(&p->lru, &head);
		} while (count > 0 && --batch_free && !list_empty(list));
	}
	pcp->count -= nr_freed;

	spin_lock(&z->lock);
	bool isolated = z->nr_isolate_pageblock != 0;
	page *p, *tmp;
	list_for_each_entry_safe(p, tmp, &head, lru) {
		int mt = (int)(p->index >> 8);
		unsigned order = (unsigned)(p->index & 0xff);
		unsigned long pfn = page_to_pfn(p);
		list_del(&p->lru);
		if (unlikely(isolated))
			mt = get_pageblock_migratetype(p, pfn);
		__free_one_page(p, pfn, z, order, mt, FREEF_NONE);
	}
	spin_unlock(&z->lock);
}

void free_unref_page(page *p, unsigned int order)
{
	unsigned long pfn = page_to_pfn(p);
	if (!free_pages_prepare(p, order, false))
		return;
	int mt = get_pageblock_migratetype(p, pfn);
	set_pcppage_migratetype(p, mt);
	if (unlikely(mt >= MIGRATE_PCPTYPES)) {
		if (mt == MIGRATE_ISOLATE) {
			free_one_page(page_zone(p), p, pfn, order, mt, FREEF_NONE);
			return;
		}
		mt = MIGRATE_MOVABLE;
	}
	zone *z = page_zone(p);
	unsigned long flags = arch_local_irq_save();
	__count_vm_events(PGFREE, 1L << order);
	free_unref_page_commit(p, this_pcp(z), z, order, mt);
	arch_local_irq_restore(flags);
}

void __free_pages_ok(page *p, unsigned order, fpi_t fpi)
{
	unsigned long pfn = page_to_pfn(p);
	if (!free_pages_prepare(p, order, true))
		return;
	int mt = get_pageblock_migratetype(p, pfn);
	zone *z = page_zone(p);
	unsigned long flags;
	spin_lock_irqsave(&z->lock, flags);
	__count_vm_events(PGFREE, 1L << order);
	if (unlikely(z->nr_isolate_pageblock || mt == MIGRATE_ISOLATE))
		mt = get_pageblock_migratetype(p, pfn);
	__free_one_page(p, pfn, z, order, mt, fpi);
	spin_unlock_irqrestore(&z->lock, flags);
}

void free_the_page(page *p, unsigned order)
{
	if (pcp_allowed_order(order))
		free_unref_page(p, order);
	else
		__free_pages_ok(p, order, FREEF_NONE);
}

void __free_pages(page *p, unsigned int order)
{
	bool head = PageHead(p);
	if (atomic_dec_and_test(&p->_refcount)) {
		free_the_page(p, order);
	} else if (!head) {
		// The caller keeps only the first page: the rest goes back.
		while (order-- > 0)
			free_the_page(p + (1UL << order), order);
	}
}

void __free_pages_core(page *p, unsigned order)
{
	unsigned long nr = 1UL << order;
	for (unsigned long i = 0; i < nr; i++) {
		ClearPageReserved(p + i);
		atomic_set(&p[i]._refcount, 0);
	}
	atomic_long_add((long)nr, &page_zone(p)->managed_pages);
	__free_pages_ok(p, order, FREEF_TO_TAIL | FREEF_SKIP_KASAN_POISON);
}

void split_page(page *p, unsigned int order)
{
	for (unsigned long i = 1; i < (1UL << order); i++)
		atomic_set(&p[i]._refcount, 1);
}

void drain_local_pages(zone *z)
{
	unsigned long flags = arch_local_irq_save();
	pglist_data *pgdat = NODE_DATA(0);
	for (unsigned i = 0; i < MAX_NR_ZONES; i++) {
		zone *zz = &pgdat->node_zones[i];
		if ((z && zz != z) || !populated_zone(zz) || !zz->per_cpu_pageset)
			continue;
		per_cpu_pages *pcp = this_pcp(zz);
		if (pcp->count)
			free_pcppages_bulk(zz, pcp->count, pcp);
	}
	arch_local_irq_restore(flags);
}

// First form: no per-CPU memory workqueue yet, so only the calling CPU's
// lists can be drained.
void drain_all_pages(zone *z)
{
	drain_local_pages(z);
}

void post_alloc_hook(page *p, unsigned order, gfp_t gfp)
{
	bool init = !init_on_free && (init_on_alloc || (gfp & __GFP_ZERO));
	p->private_ = 0;
	atomic_set(&p->_refcount, 1);
	if (init)
		clear_highpages(p, 1UL << order);
}

void prep_new_page(page *p, unsigned order, gfp_t gfp, int alloc_flags)
{
	post_alloc_hook(p, order, gfp);
	if (order && (gfp & __GFP_COMP))
		prep_compound_page(p, order);
	// The reserves' mark for the network stack.
	p->lru.next = (alloc_flags & ALLOCF_NO_WATERMARKS) ? (list_head *)2UL : nullptr;
}

page *rmqueue(zone *preferred, zone *z, unsigned order, gfp_t gfp, int alloc_flags, int migratetype)
{
	page *p;
	if (likely(pcp_allowed_order(order))) {
		unsigned long flags = arch_local_irq_save();
		per_cpu_pages *pcp = this_pcp(z);
		pcp->free_factor >>= 1;
		p = __rmqueue_pcplist(z, order, migratetype, alloc_flags, pcp);
		arch_local_irq_restore(flags);
		goto out;
	}
	WARN_ON_ONCE((gfp & __GFP_NOFAIL) && order > 1);
	{
		unsigned long flags;
		spin_lock_irqsave(&z->lock, flags);
		do {
			p = nullptr;
			if (order > 0 && (alloc_flags & ALLOCF_HARDER))
				p = __rmqueue_smallest(z, order, MIGRATE_HIGHATOMIC);
			if (!p) {
				if (migratetype == MIGRATE_MOVABLE && (alloc_flags & ALLOCF_CMA))
					p = __rmqueue_cma(z, order);
				if (!p)
					p = __rmqueue(z, order, migratetype, alloc_flags);
			}
			if (!p) {
				spin_unlock_irqrestore(&z->lock, flags);
				return nullptr;
			}
		} while (check_new_pages(p, order));
		__mod_zone_freepage_state(z, -(1L << order), get_pcppage_migratetype(p));
		spin_unlock_irqrestore(&z->lock, flags);
	}
out:
	if (p)
		__count_vm_events(PGALLOC_DMA32 + zone_idx(z), 1L << order);
	if (__atomic_load_n(&z->flags, __ATOMIC_RELAXED) & (1UL << ZONE_BOOSTED_WATERMARK))
		__atomic_fetch_and(&z->flags, ~(1UL << ZONE_BOOSTED_WATERMARK), __ATOMIC_RELAXED);
	return p;
}

bool __zone_watermark_ok(zone *z, unsigned order, unsigned long mark, int highest_zoneidx,
			 int alloc_flags, long free_pages)
{
	long min = (long)mark;
	long unusable = (1L << order) - 1;
	if (!(alloc_flags & (ALLOCF_HARDER | ALLOCF_OOM)))
		unusable += (long)z->nr_reserved_highatomic;
	if (!(alloc_flags & ALLOCF_CMA))
		unusable += zone_page_state(z, NR_FREE_CMA_PAGES);
	if (alloc_flags & ALLOCF_HIGH)
		min -= min / 2;
	if (alloc_flags & ALLOCF_OOM)
		min -= min / 2;
	else if (alloc_flags & ALLOCF_HARDER)
		min -= min / 4;
	if (free_pages - unusable <= min + z->lowmem_reserve[highest_zoneidx])
		return false;
	if (!order)
		return true;
	for (unsigned o = order; o < MAX_ORDER; o++) {
		free_area *area = &z->free_area[o];
		if (!area->nr_free)
			continue;
		for (int mt = 0; mt < MIGRATE_PCPTYPES; mt++) {
			if (mt == MIGRATE_CMA)
				continue;
			if (!list_empty(&area->free_list[mt]))
				return true;
		}
		if ((alloc_flags & ALLOCF_CMA) && !list_empty(&area->free_list[MIGRATE_CMA]))
			return true;
		if ((alloc_flags & (ALLOCF_HARDER | ALLOCF_OOM)) &&
		    !list_empty(&area->free_list[MIGRATE_HIGHATOMIC]))
			return true;
	}
	return false;
}

bool zone_watermark_ok(zone *z, unsigned order, unsigned long mark, int highest_zoneidx, int alloc_flags)
{
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags,
				   zone_page_state(z, NR_FREE_PAGES));
}

bool zone_watermark_ok_safe(zone *z, unsigned order, unsigned long mark, int highest_zoneidx)
{
	long free_pages = zone_page_state(z, NR_FREE_PAGES);
	// Below the drift mark the per-CPU differentials may hide the
	// difference: read the exact count.
	if (z->percpu_drift_mark && (unsigned long)free_pages < z->percpu_drift_mark)
		free_pages = (long)zone_page_state_snapshot(z, NR_FREE_PAGES);
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, 0, free_pages);
}

namespace {

bool zone_watermark_fast(zone *z, unsigned order, unsigned long mark, int highest_zoneidx,
			 int alloc_flags, gfp_t gfp)
{
	long free_pages = zone_page_state(z, NR_FREE_PAGES);
	if (!order) {
		long unusable = 0;
		if (!(alloc_flags & (ALLOCF_HARDER | ALLOCF_OOM)))
			unusable += (long)z->nr_reserved_highatomic;
		if (!(alloc_flags & ALLOCF_CMA))
			unusable += zone_page_state(z, NR_FREE_CMA_PAGES);
		if (free_pages - unusable > (long)mark + z->lowmem_reserve[highest_zoneidx])
			return true;
	}
	if (__zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages))
		return true;
	// Atomic order-0 requests may dip below a boosted minimum.
	if (unlikely(!order && (gfp & __GFP_ATOMIC) && z->watermark_boost &&
		     (alloc_flags & ALLOCF_WMARK_MASK) == ALLOCF_WMARK_MIN))
		return __zone_watermark_ok(z, order, z->_watermark[WMARK_MIN], highest_zoneidx,
					   alloc_flags, free_pages);
	return false;
}

zoneref *first_zones_zonelist(zonelist *zl, int highest_zoneidx)
{
	zoneref *z = zl->_zonerefs;
	while (z->zone && z->zone_idx > highest_zoneidx)
		z++;
	return z;
}

} // namespace

page *get_page_from_freelist(gfp_t gfp, unsigned order, int alloc_flags, const alloc_context *ac)
{
retry:
	for (zoneref *zr = ac->preferred_zoneref; zr && zr->zone; zr++) {
		if (zr->zone_idx > (int)ac->highest_zoneidx)
			continue;
		zone *z = zr->zone;
		unsigned long mark = wmark_pages(z, (unsigned)(alloc_flags & ALLOCF_WMARK_MASK));
		if (!zone_watermark_fast(z, order, mark, ac->highest_zoneidx, alloc_flags, gfp)) {
			if (!(alloc_flags & ALLOCF_NO_WATERMARKS))
				continue;
		}
		page *p = rmqueue(ac->preferred_zoneref->zone, z, order, gfp, alloc_flags, ac->migratetype);
		if (p) {
			prep_new_page(p, order, gfp, alloc_flags);
			return p;
		}
	}
	if (alloc_flags & ALLOCF_NOFRAGMENT) {
		alloc_flags &= ~ALLOCF_NOFRAGMENT;
		goto retry;
	}
	return nullptr;
}

page *__alloc_pages(gfp_t gfp, unsigned int order, int preferred_nid, nodemask_t *nodemask)
{
	if (unlikely(order >= MAX_ORDER)) {
		WARN_ON_ONCE(!(gfp & __GFP_NOWARN));
		return nullptr;
	}
	gfp &= gfp_allowed_mask;
	alloc_context ac = {};
	ac.zonelist = NODE_DATA(0)->node_zonelists;
	ac.nodemask = nodemask;
	ac.migratetype = gfp_migratetype(gfp);
	ac.highest_zoneidx = (zone_type)gfp_zone(gfp);
	ac.spread_dirty_pages = gfp & __GFP_WRITE;
	int alloc_flags = ALLOCF_WMARK_LOW;
	if (!page_group_by_mobility_disabled && (gfp & __GFP_CMA_ALLOWED) &&
	    (gfp & GFP_MOVABLE_MASK) == __GFP_MOVABLE)
		alloc_flags |= ALLOCF_CMA;
	if (gfp & __GFP_KSWAPD_RECLAIM)
		alloc_flags |= ALLOCF_KSWAPD;
	ac.preferred_zoneref = first_zones_zonelist(ac.zonelist, ac.highest_zoneidx);
	if (ac.preferred_zoneref->zone && zone_idx(ac.preferred_zoneref->zone) == ZONE_NORMAL)
		alloc_flags |= ALLOCF_NOFRAGMENT;
	page *p = get_page_from_freelist(gfp, order, alloc_flags, &ac);
	if (likely(p))
		return p;
	ac.spread_dirty_pages = false;
	ac.nodemask = nodemask;
	return __alloc_pages_slowpath(gfp, order, &ac);
}

// The slow path, first form: there is no reclaim, compaction or OOM
// killer yet, so each of them answers "no progress".
namespace {

constexpr int MAX_RECLAIM_RETRIES = 16;

int gfp_to_alloc_flags(gfp_t gfp)
{
	int alloc_flags = ALLOCF_WMARK_MIN | ALLOCF_CPUSET;
	alloc_flags |= (int)(gfp & (__GFP_HIGH | __GFP_KSWAPD_RECLAIM));
	if (gfp & __GFP_ATOMIC) {
		if (!(gfp & __GFP_NOMEMALLOC))
			alloc_flags |= ALLOCF_HARDER;
		alloc_flags &= ~ALLOCF_CPUSET;
	}
	if (!page_group_by_mobility_disabled && (gfp & __GFP_CMA_ALLOWED) &&
	    (gfp & GFP_MOVABLE_MASK) == __GFP_MOVABLE)
		alloc_flags |= ALLOCF_CMA;
	return alloc_flags;
}

int gfp_pfmemalloc_flags(gfp_t gfp)
{
	if (unlikely(gfp & __GFP_NOMEMALLOC))
		return 0;
	if (gfp & __GFP_MEMALLOC)
		return ALLOCF_NO_WATERMARKS;
	return 0;
}

bool should_reclaim_retry(gfp_t gfp, unsigned order, alloc_context *ac, int alloc_flags,
			  bool did_some_progress, int *no_progress_loops)
{
	if (did_some_progress && order <= PAGE_ALLOC_COSTLY_ORDER)
		*no_progress_loops = 0;
	else
		(*no_progress_loops)++;
	if (*no_progress_loops > MAX_RECLAIM_RETRIES)
		return false;	// no high-atomic reserve is ever taken to give back
	for (zoneref *zr = ac->preferred_zoneref; zr->zone; zr++) {
		if (zr->zone_idx > (int)ac->highest_zoneidx)
			continue;
		zone *z = zr->zone;
		long available = zone_page_state(z, NR_FREE_PAGES);	// nothing is reclaimable
		unsigned long min = min_wmark_pages(z);
		if (__zone_watermark_ok(z, order, min, ac->highest_zoneidx, alloc_flags, available))
			return true;
	}
	return false;
}

page *__alloc_pages_may_oom(gfp_t gfp, unsigned order, const alloc_context *ac, unsigned long *did_some_progress)
{
	*did_some_progress = 0;
	page *p = get_page_from_freelist((gfp | __GFP_HARDWALL) & ~__GFP_DIRECT_RECLAIM, order,
					 ALLOCF_WMARK_HIGH | ALLOCF_CPUSET, ac);
	if (p)
		return p;
	if (order > PAGE_ALLOC_COSTLY_ORDER || (gfp & (__GFP_RETRY_MAYFAIL | __GFP_THISNODE)) ||
	    ac->highest_zoneidx == ZONE_DMA32 || (gfp_allowed_mask & (__GFP_IO | __GFP_FS)) != (__GFP_IO | __GFP_FS))
		return nullptr;
	// No OOM killer: it declines every request.
	if (gfp & __GFP_NOFAIL) {
		WARN_ON_ONCE(true);
		*did_some_progress = 1;
		p = get_page_from_freelist(gfp, order, ALLOCF_NO_WATERMARKS | ALLOCF_CPUSET, ac);
		if (!p)
			p = get_page_from_freelist(gfp, order, ALLOCF_NO_WATERMARKS, ac);
	}
	return p;
}

} // namespace

void warn_alloc(gfp_t gfp, nodemask_t *nodemask, const char *fmt, ...)
{
	static DEFINE_RATELIMIT_STATE(nopage_rs, 10 * HZ, 1);
	if ((gfp & __GFP_NOWARN) || !__ratelimit(&nopage_rs) || (gfp & __GFP_DMA))
		return;
	va_list args;
	va_start(args, fmt);
	va_format vaf = {fmt, &args};
	pr_warn("%s: %pV, mode:%#x(%pGg), nodemask=%*pbl", task_comm(), &vaf, gfp, &gfp, 0,
		(unsigned long *)nullptr);
	va_end(args);
	unsigned long mems = 1;
	pr_cont(",cpuset=%s,mems_allowed=%*pbl\n", "/", 1, &mems);
	dump_stack();
	show_free_areas(0x1, nodemask);
}

page *__alloc_pages_slowpath(gfp_t gfp, unsigned order, alloc_context *ac)
{
	bool can_direct_reclaim = gfp & __GFP_DIRECT_RECLAIM;
	bool costly = order > PAGE_ALLOC_COSTLY_ORDER;
	page *p = nullptr;
	int alloc_flags, reserve_flags;
	unsigned long did_some_progress = 0;
	int no_progress_loops;

	if (WARN_ON_ONCE((gfp & (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)) ==
			 (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)))
		gfp &= ~__GFP_ATOMIC;
retry_cpuset:
	no_progress_loops = 0;
	alloc_flags = gfp_to_alloc_flags(gfp);
	ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx);
	if (!ac->preferred_zoneref->zone)
		goto nopage;
	p = get_page_from_freelist(gfp, order, alloc_flags, ac);
	if (p)
		goto got_pg;
	// Compaction would run here; it has nothing to offer yet.
retry:
	reserve_flags = gfp_pfmemalloc_flags(gfp);
	if (reserve_flags) {
		alloc_flags = reserve_flags | (alloc_flags & ALLOCF_CMA);
		ac->nodemask = nullptr;
		ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx);
	}
	p = get_page_from_freelist(gfp, order, alloc_flags, ac);
	if (p)
		goto got_pg;
	if (!can_direct_reclaim)
		goto nopage;
	// Direct reclaim and compaction: no progress.
	did_some_progress = 0;
	if ((gfp & __GFP_NORETRY) || (costly && !(gfp & __GFP_RETRY_MAYFAIL)))
		goto nopage;
	if (should_reclaim_retry(gfp, order, ac, alloc_flags, did_some_progress > 0, &no_progress_loops))
		goto retry;
	p = __alloc_pages_may_oom(gfp, order, ac, &did_some_progress);
	if (p)
		goto got_pg;
	if (did_some_progress) {
		no_progress_loops = 0;
		goto retry;
	}
nopage:
	if (gfp & __GFP_NOFAIL) {
		if (WARN_ON_ONCE(!can_direct_reclaim))
			goto fail;
		WARN_ON_ONCE(costly);
		p = get_page_from_freelist(gfp, order, ALLOCF_HARDER | ALLOCF_CPUSET, ac);
		if (!p)
			p = get_page_from_freelist(gfp, order, ALLOCF_HARDER, ac);
		if (p)
			goto got_pg;
		goto retry_cpuset;
	}
fail:
	warn_alloc(gfp, ac->nodemask, "page allocation failure: order:%u", order);
	p = nullptr;
got_pg:
	return p;
}

// Watermarks, reserves and per-CPU list sizing.
namespace {
constinit spinlock_t zone_wmark_lock = {0};
}

unsigned long nr_free_buffer_pages()
{
	unsigned long sum = 0;
	int user_zone = gfp_zone(GFP_USER);
	for (zoneref *zr = NODE_DATA(0)->node_zonelists[0]._zonerefs; zr->zone; zr++) {
		if (zr->zone_idx > user_zone)
			continue;
		unsigned long size = zone_managed_pages(zr->zone);
		unsigned long high = high_wmark_pages(zr->zone);
		if (size > high)
			sum += size - high;
	}
	return sum;
}

unsigned long nr_free_pages()
{
	unsigned long sum = 0;
	for (unsigned i = 0; i < MAX_NR_ZONES; i++)
		sum += (unsigned long)zone_page_state(&NODE_DATA(0)->node_zones[i], NR_FREE_PAGES);
	return sum;
}

void calculate_min_free_kbytes()
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * 4;
	int new_min = (int)int_sqrt(lowmem_kbytes * 16);
	if (new_min > user_min_free_kbytes)
		min_free_kbytes = clamp(new_min, 128, 262144);
	else
		pr_warn("min_free_kbytes is not updated to %d because user defined value %d is preferred\n",
			new_min, user_min_free_kbytes);
}

void calculate_totalreserve_pages()
{
	pglist_data *pgdat = NODE_DATA(0);
	unsigned long reserve_pages = 0;
	for (unsigned i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		long max = 0;
		unsigned long managed = zone_managed_pages(z);
		for (unsigned j = i; j < MAX_NR_ZONES; j++)
			max = ::zorka::max(max, z->lowmem_reserve[j]);
		unsigned long r = (unsigned long)max + high_wmark_pages(z);
		if (r > managed)
			r = managed;
		reserve_pages += r;
	}
	pgdat->totalreserve_pages = reserve_pages;
	totalreserve_pages = reserve_pages;
}

void setup_per_zone_lowmem_reserve()
{
	pglist_data *pgdat = NODE_DATA(0);
	for (unsigned i = 0; i < MAX_NR_ZONES - 1; i++) {
		zone *z = &pgdat->node_zones[i];
		int ratio = sysctl_lowmem_reserve_ratio[i];
		bool clear = !ratio || !zone_managed_pages(z);
		unsigned long managed_pages = 0;
		for (unsigned j = i + 1; j < MAX_NR_ZONES; j++) {
			managed_pages += zone_managed_pages(&pgdat->node_zones[j]);
			z->lowmem_reserve[j] = clear ? 0 : (long)(managed_pages / (unsigned long)ratio);
		}
	}
	calculate_totalreserve_pages();
}

void setup_per_zone_wmarks()
{
	pglist_data *pgdat = NODE_DATA(0);
	unsigned long pages_min = (unsigned long)min_free_kbytes >> 2;
	unsigned long lowmem_pages = 0;
	{
		irqsave_guard g(&zone_wmark_lock);
		for (unsigned i = 0; i < MAX_NR_ZONES; i++)
			lowmem_pages += zone_managed_pages(&pgdat->node_zones[i]);
		for (unsigned i = 0; i < MAX_NR_ZONES; i++) {
			zone *z = &pgdat->node_zones[i];
			irqsave_guard zg(&z->lock);
			unsigned long managed = zone_managed_pages(z);
			unsigned long tmp = lowmem_pages ? pages_min * managed / lowmem_pages : 0;
			z->_watermark[WMARK_MIN] = tmp;
			tmp = max(tmp / 4, managed * (unsigned long)watermark_scale_factor / 10000);
			z->watermark_boost = 0;
			z->_watermark[WMARK_LOW] = z->_watermark[WMARK_MIN] + tmp;
			z->_watermark[WMARK_HIGH] = z->_watermark[WMARK_MIN] + tmp * 2;
		}
		calculate_totalreserve_pages();
	}
	for (unsigned i = 0; i < MAX_NR_ZONES; i++)
		zone_pcp_update(&pgdat->node_zones[i], 0);
	refresh_zone_stat_thresholds();
}

namespace {

int zone_batchsize(zone *z)
{
	int batch = (int)min(zone_managed_pages(z) >> 10, 256UL) / 4;
	if (batch < 1)
		batch = 1;
	// A power of two minus one avoids cache aliasing of refilled lists.
	batch = (int)(1UL << __fls((unsigned long)(batch + batch / 2))) - 1;
	return batch < 1 ? 1 : batch;
}

int zone_highsize(zone *z, int batch, int cpu_online)
{
	unsigned long total_pages;
	if (!percpu_pagelist_high_fraction)
		total_pages = low_wmark_pages(z);
	else
		total_pages = zone_managed_pages(z) / (unsigned long)percpu_pagelist_high_fraction;
	int nr_cpus = (int)num_online_cpus() + cpu_online;
	if (!nr_cpus)
		nr_cpus = (int)num_online_cpus();
	if (!nr_cpus)
		nr_cpus = 1;
	int high = (int)(total_pages / (unsigned long)nr_cpus);
	return max(high, batch << 2);
}

} // namespace

void zone_set_pageset_high_and_batch(zone *z, int cpu_online)
{
	int new_batch = zone_batchsize(z);
	int new_high = zone_highsize(z, new_batch, cpu_online);
	if (z->pageset_high == new_high && z->pageset_batch == new_batch)
		return;
	z->pageset_high = new_high;
	z->pageset_batch = new_batch;
	// Boot lists are shared by all zones: they keep "every free to the zone".
	if (!z->per_cpu_pageset || z->per_cpu_pageset != &zone_pagesets[zone_idx(z)])
		return;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		per_cpu_pages *pcp = per_cpu_ptr(z->per_cpu_pageset, cpu);
		__atomic_store_n(&pcp->batch, new_batch, __ATOMIC_RELAXED);
		__atomic_store_n(&pcp->high, new_high, __ATOMIC_RELAXED);
	}
}

void zone_pcp_update(zone *z, int cpu_online)
{
	// Batch and high change only at boot and from the sysctl writers.
	zone_set_pageset_high_and_batch(z, cpu_online);
}

void setup_per_cpu_pageset()
{
	pglist_data *pgdat = NODE_DATA(0);
	for (unsigned i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		if (!populated_zone(z))
			continue;
		unsigned int cpu;
		for_each_possible_cpu(cpu) {
			per_cpu_pages *pcp = per_cpu_ptr(&zone_pagesets[i], cpu);
			memset(pcp, 0, sizeof(*pcp));
			for (int t = 0; t < NR_PCP_LISTS; t++)
				INIT_LIST_HEAD(&pcp->lists[t]);
			pcp->high = 0;
			pcp->batch = 1;
		}
		// The boot lists are empty: high 0 sends every free to the zone.
		z->per_cpu_pageset = &zone_pagesets[i];
		z->pageset_high = z->pageset_batch = -1;
		zone_set_pageset_high_and_batch(z, 0);
	}
	setup_vm_stat_pcpu();
}

asmlinkage int init_per_zone_wmark_min()
{
	calculate_min_free_kbytes();
	setup_per_zone_wmarks();
	setup_per_zone_lowmem_reserve();
	return 0;
}
#ifndef ZORKA_HOST
postcore_initcall(init_per_zone_wmark_min);
#endif

// The free-area report.
void show_free_areas(unsigned int filter, nodemask_t *nodemask)
{
	pglist_data *pgdat = NODE_DATA(0);
	unsigned long free_pcp = 0, free = 0, free_cma = 0;
	unsigned int cpu;
	for (unsigned i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		if (!populated_zone(z))
			continue;
		free += (unsigned long)zone_page_state(z, NR_FREE_PAGES);
		free_cma += (unsigned long)zone_page_state(z, NR_FREE_CMA_PAGES);
		for_each_online_cpu(cpu)
			free_pcp += (unsigned long)per_cpu_ptr(z->per_cpu_pageset, cpu)->count;
	}
	// Reclaim, slab and page-cache counters do not exist yet: they read 0.
	printk("active_anon:%lu inactive_anon:%lu isolated_anon:%lu\n"
	       " active_file:%lu inactive_file:%lu isolated_file:%lu\n"
	       " unevictable:%lu dirty:%lu writeback:%lu\n"
	       " slab_reclaimable:%lu slab_unreclaimable:%lu\n"
	       " mapped:%lu shmem:%lu pagetables:%lu bounce:%lu\n"
	       " kernel_misc_reclaimable:%lu\n"
	       " free:%lu free_pcp:%lu free_cma:%lu\n",
	       0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, free,
	       free_pcp, free_cma);
	// One node: a nodemask can only name node 0 (bit 0).
	bool show_node = !(filter & 0x1) || !nodemask || (*(unsigned long *)nodemask & 1);
	if (show_node) {
		printk("Node %d active_anon:%lukB inactive_anon:%lukB active_file:%lukB inactive_file:%lukB "
		       "unevictable:%lukB isolated(anon):%lukB isolated(file):%lukB mapped:%lukB dirty:%lukB "
		       "writeback:%lukB shmem:%lukB shmem_thp: %lukB shmem_pmdmapped: %lukB anon_thp: %lukB "
		       "writeback_tmp:%lukB kernel_stack:%lukB shadow_call_stack:%lukB pagetables:%lukB "
		       "all_unreclaimable? %s\n",
		       0, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL,
		       0UL, 0UL, pgdat->kswapd_failures >= 16 ? "yes" : "no");
		for (unsigned i = 0; i < MAX_NR_ZONES; i++) {
			zone *z = &pgdat->node_zones[i];
			if (!populated_zone(z))
				continue;
			unsigned long zpcp = 0;
			for_each_online_cpu(cpu)
				zpcp += (unsigned long)per_cpu_ptr(z->per_cpu_pageset, cpu)->count;
			printk("%s free:%lukB min:%lukB low:%lukB high:%lukB reserved_highatomic:%luKB "
			       "active_anon:%lukB inactive_anon:%lukB active_file:%lukB inactive_file:%lukB "
			       "unevictable:%lukB writepending:%lukB present:%lukB managed:%lukB mlocked:%lukB "
			       "bounce:%lukB free_pcp:%lukB local_pcp:%ukB free_cma:%lukB\n",
			       z->name, (unsigned long)zone_page_state(z, NR_FREE_PAGES) * 4,
			       min_wmark_pages(z) * 4, low_wmark_pages(z) * 4, high_wmark_pages(z) * 4,
			       z->nr_reserved_highatomic * 4, 0UL, 0UL, 0UL, 0UL, 0UL, 0UL,
			       z->present_pages * 4, zone_managed_pages(z) * 4, 0UL, 0UL, zpcp * 4,
			       (unsigned)this_pcp(z)->count * 4,
			       (unsigned long)zone_page_state(z, NR_FREE_CMA_PAGES) * 4);
			printk("lowmem_reserve[]:");
			for (unsigned j = 0; j < MAX_NR_ZONES; j++)
				pr_cont(" %ld", z->lowmem_reserve[j]);
			pr_cont("\n");
		}
		for (unsigned i = 0; i < MAX_NR_ZONES; i++) {
			zone *z = &pgdat->node_zones[i];
			if (!populated_zone(z))
				continue;
			unsigned long nr[MAX_ORDER];
			unsigned char types[MAX_ORDER];
			unsigned long total = 0;
			printk("%s: ", z->name);
			{
				irqsave_guard g(&z->lock);
				for (unsigned o = 0; o < MAX_ORDER; o++) {
					free_area *area = &z->free_area[o];
					nr[o] = area->nr_free;
					total += nr[o] << o;
					types[o] = 0;
					for (int t = 0; t < MIGRATE_TYPES; t++)
						if (!list_empty(&area->free_list[t]))
							types[o] |= 1 << t;
				}
			}
			for (unsigned o = 0; o < MAX_ORDER; o++) {
				pr_cont("%lu*%lukB ", nr[o], 4UL << o);
				if (nr[o]) {
					static constexpr char letters[MIGRATE_TYPES + 1] = "UMECHI";
					char tmp[MIGRATE_TYPES + 1];
					int n = 0;
					for (int t = 0; t < MIGRATE_TYPES; t++)
						if (types[o] & (1 << t))
							tmp[n++] = letters[t];
					tmp[n] = '\0';
					pr_cont("(%s) ", tmp);
				}
			}
			pr_cont("= %lukB\n", total * 4);
		}
	}
	printk("%ld total pagecache pages\n", 0L);
	printk("%lu pages in swap cache\n", 0UL);
	printk("Swap cache stats: add %lu, delete %lu, find %lu/%lu\n", 0UL, 0UL, 0UL, 0UL);
	printk("Free swap  = %ldkB\n", 0L);
	printk("Total swap = %lukB\n", 0UL);
}

// Page allocation helpers.
unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
#ifdef ZORKA_HOST
	// Library tests run without a synthetic machine: host memory serves.
	if (!NODE_DATA(0)->nr_zones)
		return (unsigned long)kmalloc(4096UL << order, gfp);
#endif
	page *p = alloc_pages(gfp & ~__GFP_HIGHMEM, order);
	return p ? (unsigned long)page_address(p) : 0;
}

void free_pages(unsigned long addr, unsigned int order)
{
#ifdef ZORKA_HOST
	if (!NODE_DATA(0)->nr_zones)
		return kfree((const void *)addr);
#endif
	if (addr)
		__free_pages(virt_to_page((const void *)addr), order);
}

void *alloc_pages_exact(size_t size, gfp_t gfp)
{
	unsigned order = 0;
	while ((4096UL << order) < size)
		order++;
	if (WARN_ON_ONCE(gfp & __GFP_COMP))
		gfp &= ~__GFP_COMP;
	unsigned long addr = __get_free_pages(gfp, order);
	if (!addr)
		return nullptr;
	page *p = virt_to_page((void *)addr);
	unsigned long used = (size + 4095) >> 12;
	split_page(p, order);
	for (unsigned long i = used; i < (1UL << order); i++)
		__free_pages(p + i, 0);
	return (void *)addr;
}

void free_pages_exact(void *virt, size_t size)
{
	page *p = virt_to_page(virt);
	for (unsigned long i = 0; i < (size + 4095) >> 12; i++)
		__free_pages(p + i, 0);
}

void *alloc_pages_exact_nid(int nid, size_t size, gfp_t gfp)
{
	(void)nid;	// one node
	return alloc_pages_exact(size, gfp);
}

unsigned long __alloc_pages_bulk(gfp_t gfp, int preferred_nid, nodemask_t *nodemask, int nr_pages,
				 list_head *page_list, page **page_array)
{
	int nr_populated = 0;
	if (nr_pages <= 0)
		return 0;
	// Entries already filled are skipped.
	while (page_array && nr_populated < nr_pages && page_array[nr_populated])
		nr_populated++;
	if (page_array && nr_populated == nr_pages)
		return (unsigned long)nr_populated;
	// One node and no zone is preferred over what __alloc_pages picks, so
	// pages come one by one through the ordinary path, which takes them
	// from this CPU's lists; the first failure stops the batch.
	for (int i = nr_populated; i < nr_pages; i++) {
		if (page_array && page_array[i]) {
			nr_populated++;
			continue;
		}
		page *p = __alloc_pages(gfp | (nr_populated ? __GFP_NOWARN : 0), 0, preferred_nid, nodemask);
		if (!p)
			break;
		if (page_list)
			list_add(&p->lru, page_list);
		else
			page_array[i] = p;
		nr_populated++;
	}
	return (unsigned long)nr_populated;
}

namespace {

constexpr unsigned PAGE_FRAG_CACHE_MAX_ORDER = 3;
constexpr unsigned int PAGE_FRAG_CACHE_MAX_SIZE = 4096U << PAGE_FRAG_CACHE_MAX_ORDER;
constexpr int PAGE_FRAG_BIAS = (int)PAGE_FRAG_CACHE_MAX_SIZE + 1;

inline bool page_is_pfmemalloc(const page *p) { return p->lru.next == (list_head *)2UL; }

page *__page_frag_cache_refill(page_frag_cache *nc, gfp_t gfp)
{
	gfp_t g = gfp | __GFP_COMP | __GFP_NOWARN | __GFP_NORETRY | __GFP_NOMEMALLOC;
	page *p = alloc_pages(g, PAGE_FRAG_CACHE_MAX_ORDER);
	nc->size = p ? (u16)PAGE_FRAG_CACHE_MAX_SIZE : (u16)4096;
	if (!p)
		p = alloc_pages(gfp, 0);
	nc->va = p ? page_address(p) : nullptr;
	return p;
}

inline unsigned int frag_size(const page_frag_cache *nc) { return nc->size; }

} // namespace

void *page_frag_alloc_align(page_frag_cache *nc, unsigned int fragsz, gfp_t gfp, unsigned int align_mask)
{
	page *p;
	int offset;
	if (unlikely(!nc->va)) {
	refill:
		p = __page_frag_cache_refill(nc, gfp);
		if (!p)
			return nullptr;
		// One reference for each fragment the block may hold, taken at once.
		atomic_add(PAGE_FRAG_BIAS - 1, &p->_refcount);
		nc->pfmemalloc = page_is_pfmemalloc(p);
		nc->pagecnt_bias = PAGE_FRAG_BIAS;
		nc->offset = frag_size(nc);
	}
	offset = (int)nc->offset - (int)fragsz;
	if (unlikely(offset < 0)) {
		p = virt_to_page(nc->va);
		if (atomic_sub_return(nc->pagecnt_bias, &p->_refcount) != 0)
			goto refill;
		if (unlikely(nc->pfmemalloc)) {
			free_the_page(p, compound_order(p));
			goto refill;
		}
		// Every fragment came back: reuse the block as it is.
		set_page_count(p, PAGE_FRAG_BIAS);
		nc->pagecnt_bias = PAGE_FRAG_BIAS;
		offset = (int)frag_size(nc) - (int)fragsz;
		if (offset < 0)
			return nullptr;	// larger than a whole block
	}
	nc->pagecnt_bias--;
	offset &= (int)align_mask;
	nc->offset = (unsigned int)offset;
	return (char *)nc->va + offset;
}

void page_frag_free(void *addr)
{
	page *p = compound_head(virt_to_page(addr));
	if (atomic_dec_and_test(&p->_refcount))
		free_the_page(p, compound_order(p));
}

void __page_frag_cache_drain(page *p, unsigned int count)
{
	if (atomic_sub_return((int)count, &p->_refcount) == 0)
		free_the_page(p, compound_order(p));
}

void adjust_managed_page_count(page *p, long count)
{
	atomic_long_add(count, &page_zone(p)->managed_pages);
	__atomic_fetch_add(&totalram_pages_, (unsigned long)count, __ATOMIC_RELAXED);
}

void free_reserved_page(page *p)
{
	ClearPageReserved(p);
	set_page_count(p, 1);
	__free_pages(p, 0);
	adjust_managed_page_count(p, 1);
}

unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	unsigned long pages = 0;
	unsigned long pos = ((unsigned long)start + 4095) & ~4095UL;
	unsigned long stop = (unsigned long)end & ~4095UL;
	for (; pos < stop; pos += 4096, pages++) {
		if ((unsigned int)poison <= 0xff)
			memset((void *)pos, poison, 4096);
		free_reserved_page(virt_to_page((void *)pos));
	}
	if (pages && s)
		pr_info("Freeing %s memory: %ldK\n", s, (long)pages << 2);
	return pages;
}

void si_meminfo(sysinfo_mem *val)
{
	val->totalram = totalram_pages();
	val->sharedram = 0;
	val->freeram = nr_free_pages();
	val->bufferram = 0;
	val->totalhigh = 0;
	val->freehigh = 0;
	val->mem_unit = 4096;
}

long si_mem_available()
{
	long available = (long)nr_free_pages() - (long)totalreserve_pages;
	// No page cache or reclaimable slab yet.
	return available < 0 ? 0 : available;
}

namespace {

__init int early_init_on_alloc(char *buf)
{
	bool v;
	if (!buf || kstrtobool(buf, &v))
		return -EINVAL;
	init_on_alloc = v;
	return 0;
}
early_param("init_on_alloc", early_init_on_alloc);

__init int early_init_on_free(char *buf)
{
	bool v;
	if (!buf || kstrtobool(buf, &v))
		return -EINVAL;
	init_on_free = v;
	return 0;
}
early_param("init_on_free", early_init_on_free);

} // namespace

#ifdef ZORKA_HOST
void page_alloc_host_reset()
{
	totalram_pages_ = 0;
	totalreserve_pages = 0;
	min_free_kbytes = 1024;
	user_min_free_kbytes = -1;
	init_on_alloc = true;
	init_on_free = false;
	bad_state = {};
	memset(&zone_pagesets, 0, sizeof(zone_pagesets));
}
#endif

} // namespace zorka
