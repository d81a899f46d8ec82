// Allocation flags (the page allocator's work refines these).
#pragma once

#include <zorka/types.h>

namespace zorka {

using gfp_t = unsigned int;

constexpr gfp_t __GFP_DMA = 0x1;
constexpr gfp_t __GFP_HIGHMEM = 0x2;
constexpr gfp_t __GFP_DMA32 = 0x4;
constexpr gfp_t __GFP_MOVABLE = 0x8;
constexpr gfp_t __GFP_RECLAIMABLE = 0x10;
constexpr gfp_t __GFP_HIGH = 0x20;
constexpr gfp_t __GFP_IO = 0x40;
constexpr gfp_t __GFP_FS = 0x80;
constexpr gfp_t __GFP_ZERO = 0x100;
constexpr gfp_t __GFP_ATOMIC = 0x200;
constexpr gfp_t __GFP_DIRECT_RECLAIM = 0x400;
constexpr gfp_t __GFP_KSWAPD_RECLAIM = 0x800;
constexpr gfp_t __GFP_WRITE = 0x1000;
constexpr gfp_t __GFP_NOWARN = 0x2000;
constexpr gfp_t __GFP_RETRY_MAYFAIL = 0x4000;
constexpr gfp_t __GFP_NOFAIL = 0x8000;
constexpr gfp_t __GFP_NORETRY = 0x10000;
constexpr gfp_t __GFP_MEMALLOC = 0x20000;
constexpr gfp_t __GFP_COMP = 0x40000;
constexpr gfp_t __GFP_NOMEMALLOC = 0x80000;
constexpr gfp_t __GFP_HARDWALL = 0x100000;
constexpr gfp_t __GFP_THISNODE = 0x200000;
constexpr gfp_t __GFP_ACCOUNT = 0x400000;
constexpr gfp_t __GFP_ZEROTAGS = 0x800000;
constexpr gfp_t __GFP_SKIP_ZERO = 0x1000000;
constexpr gfp_t __GFP_SKIP_KASAN_UNPOISON = 0x2000000;
constexpr gfp_t __GFP_SKIP_KASAN_POISON = 0x4000000;
constexpr gfp_t __GFP_CMA_ALLOWED = 0x8000000;
constexpr gfp_t __GFP_RECLAIM = __GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM;

constexpr gfp_t GFP_ATOMIC = __GFP_HIGH | __GFP_ATOMIC | __GFP_KSWAPD_RECLAIM;
constexpr gfp_t GFP_KERNEL = __GFP_RECLAIM | __GFP_IO | __GFP_FS;
constexpr gfp_t GFP_KERNEL_ACCOUNT = GFP_KERNEL | __GFP_ACCOUNT;
constexpr gfp_t GFP_NOWAIT = __GFP_KSWAPD_RECLAIM;
constexpr gfp_t GFP_NOIO = __GFP_RECLAIM;
constexpr gfp_t GFP_NOFS = __GFP_RECLAIM | __GFP_IO;
constexpr gfp_t GFP_USER = __GFP_RECLAIM | __GFP_IO | __GFP_FS | __GFP_HARDWALL;
constexpr gfp_t GFP_DMA = __GFP_DMA;
constexpr gfp_t GFP_DMA32 = __GFP_DMA32;
constexpr gfp_t GFP_HIGHUSER = GFP_USER | __GFP_HIGHMEM;
constexpr gfp_t GFP_HIGHUSER_MOVABLE = GFP_HIGHUSER | __GFP_MOVABLE | __GFP_SKIP_KASAN_POISON;
constexpr gfp_t GFP_TRANSHUGE_LIGHT =
	(GFP_HIGHUSER_MOVABLE | __GFP_COMP | __GFP_NOMEMALLOC | __GFP_NOWARN) & ~__GFP_RECLAIM;
constexpr gfp_t GFP_TRANSHUGE = GFP_TRANSHUGE_LIGHT | __GFP_DIRECT_RECLAIM;

static_assert(GFP_KERNEL == 0xcc0 && GFP_ATOMIC == 0xa20 && GFP_USER == 0x100cc0);
static_assert(GFP_HIGHUSER_MOVABLE == 0x4100cca && GFP_TRANSHUGE == 0x41c24ca);
static_assert(GFP_TRANSHUGE_LIGHT == 0x41c20ca && GFP_KERNEL_ACCOUNT == 0x400cc0);

constexpr gfp_t GFP_ZONEMASK = __GFP_DMA | __GFP_HIGHMEM | __GFP_DMA32 | __GFP_MOVABLE;
constexpr gfp_t GFP_MOVABLE_MASK = __GFP_RECLAIMABLE | __GFP_MOVABLE;
constexpr unsigned GFP_MOVABLE_SHIFT = 3;
// Two bits of zone number per combination of the zone modifiers.
constexpr unsigned long GFP_ZONE_TABLE = 0x250015;

// The allocation may sleep to reclaim memory.
inline bool gfpflags_allow_blocking(gfp_t gfp) { return gfp & __GFP_DIRECT_RECLAIM; }

} // namespace zorka

namespace zorka {

struct page;
struct zone;
struct nodemask_t;

// The highest zone an allocation may use.
int gfp_zone(gfp_t gfp);
// The mobility type of an allocation.
int gfp_migratetype(gfp_t gfp);

[[nodiscard]] page *__alloc_pages(gfp_t gfp, unsigned int order, int preferred_nid, nodemask_t *nodemask);
[[nodiscard]] inline page *alloc_pages(gfp_t gfp, unsigned int order) { return __alloc_pages(gfp, order, 0, nullptr); }
[[nodiscard]] inline page *alloc_page(gfp_t gfp) { return alloc_pages(gfp, 0); }
void __free_pages(page *p, unsigned int order);
inline void __free_page(page *p) { __free_pages(p, 0); }
void free_unref_page(page *p, unsigned int order);
void drain_local_pages(zone *z);
void drain_all_pages(zone *z);
void split_page(page *p, unsigned int order);
unsigned long nr_free_pages();
unsigned long nr_free_buffer_pages();
extern unsigned long totalram_pages_;
inline unsigned long totalram_pages() { return __atomic_load_n(&totalram_pages_, __ATOMIC_RELAXED); }
extern unsigned long totalreserve_pages;
extern gfp_t gfp_allowed_mask;

// The kernel linear address of a page.
void *page_address(const page *p);
page *virt_to_page(const void *addr);

// Whole pages, by linear address, from the page allocator.
[[nodiscard]] unsigned long __get_free_pages(gfp_t gfp, unsigned int order);
[[nodiscard]] inline unsigned long __get_free_page(gfp_t gfp) { return __get_free_pages(gfp, 0); }
[[nodiscard]] inline unsigned long get_zeroed_page(gfp_t gfp) { return __get_free_pages(gfp | __GFP_ZERO, 0); }
void free_pages(unsigned long addr, unsigned int order);
inline void free_page(unsigned long addr) { free_pages(addr, 0); }
[[nodiscard]] void *alloc_pages_exact(size_t size, gfp_t gfp);
void free_pages_exact(void *virt, size_t size);

[[nodiscard]] void *alloc_pages_exact_nid(int nid, size_t size, gfp_t gfp);
struct list_head;
// Fills the empty entries of page_array (or adds to page_list) with order-0
// pages; the number of entries now filled (pages added).
unsigned long __alloc_pages_bulk(gfp_t gfp, int preferred_nid, nodemask_t *nodemask, int nr_pages,
				 list_head *page_list, page **page_array);
inline unsigned long alloc_pages_bulk_array(gfp_t gfp, unsigned long nr_pages, page **page_array)
{
	return __alloc_pages_bulk(gfp, 0, nullptr, (int)nr_pages, nullptr, page_array);
}

// Small fragments carved from a cached block (the network stack's).
struct page_frag_cache {
	void *va;
	u16 offset;	// bytes still free, counted down from the end
	u16 size;	// 32768 or 4096
	unsigned int pagecnt_bias;
	bool pfmemalloc;
};
[[nodiscard]] void *page_frag_alloc_align(page_frag_cache *nc, unsigned int fragsz, gfp_t gfp,
					  unsigned int align_mask);
[[nodiscard]] inline void *page_frag_alloc(page_frag_cache *nc, unsigned int fragsz, gfp_t gfp)
{
	return page_frag_alloc_align(nc, fragsz, gfp, ~0U);
}
void page_frag_free(void *addr);
void __page_frag_cache_drain(page *p, unsigned int count);

void adjust_managed_page_count(page *p, long count);
void free_reserved_page(page *p);
// Frees the whole pages of [start, end) that boot reserved, filling them
// with `poison` first when it is 0..255; the number freed.
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s);

struct sysinfo_mem {
	unsigned long totalram, sharedram, freeram, bufferram, totalhigh, freehigh;
	unsigned int mem_unit;
};
void si_meminfo(sysinfo_mem *val);
long si_mem_available();
// Prints the allocator's state; filter bit 0x1 limits it to the nodemask.
void show_free_areas(unsigned int filter, nodemask_t *nodemask);

} // namespace zorka
