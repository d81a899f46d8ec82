// Page allocator internals shared by the memory files and their tests.
#pragma once

#include <zorka/gfp.h>
#include <zorka/mmzone.h>

namespace zorka {

// Allocation flags (distinct from gfp).
constexpr int ALLOCF_WMARK_MIN = 0;
constexpr int ALLOCF_WMARK_LOW = 1;
constexpr int ALLOCF_WMARK_HIGH = 2;
constexpr int ALLOCF_WMARK_MASK = 3;
constexpr int ALLOCF_NO_WATERMARKS = 0x4;
constexpr int ALLOCF_OOM = 0x8;
constexpr int ALLOCF_HARDER = 0x10;
constexpr int ALLOCF_HIGH = 0x20;
constexpr int ALLOCF_CPUSET = 0x40;
constexpr int ALLOCF_CMA = 0x80;
constexpr int ALLOCF_NOFRAGMENT = 0x100;
constexpr int ALLOCF_KSWAPD = 0x800;
static_assert(ALLOCF_HIGH == (int)__GFP_HIGH && ALLOCF_KSWAPD == (int)__GFP_KSWAPD_RECLAIM);

using fpi_t = int;
constexpr fpi_t FREEF_NONE = 0;
constexpr fpi_t FREEF_SKIP_REPORT_NOTIFY = 0x1;
constexpr fpi_t FREEF_TO_TAIL = 0x2;
constexpr fpi_t FREEF_SKIP_KASAN_POISON = 0x4;

struct alloc_context {
	zonelist *zonelist;
	nodemask_t *nodemask;
	zoneref *preferred_zoneref;
	int migratetype;
	zone_type highest_zoneidx;
	bool spread_dirty_pages;
};

constexpr unsigned long PAGE_POISON_MAPPING = 0xdead000000000400UL;
enum compound_dtor_id : u8 { NULL_COMPOUND_DTOR = 0, COMPOUND_PAGE_DTOR = 1, TRANSHUGE_PAGE_DTOR = 2 };

inline bool pcp_allowed_order(unsigned order) { return order <= PAGE_ALLOC_COSTLY_ORDER || order == pageblock_order; }
inline int order_to_pindex(int mt, unsigned order)
{
	return mt + MIGRATE_PCPTYPES * (order <= PAGE_ALLOC_COSTLY_ORDER ? (int)order : 4);
}
inline unsigned pindex_to_order(int pindex)
{
	int k = pindex / MIGRATE_PCPTYPES;
	return k == 4 ? pageblock_order : (unsigned)k;
}
inline unsigned buddy_order(const page *p) { return (unsigned)p->private_; }

page *get_page_from_freelist(gfp_t gfp, unsigned order, int alloc_flags, const alloc_context *ac);
page *rmqueue(zone *preferred, zone *z, unsigned order, gfp_t gfp, int alloc_flags, int migratetype);
void prep_new_page(page *p, unsigned order, gfp_t gfp, int alloc_flags);
void post_alloc_hook(page *p, unsigned order, gfp_t gfp);
bool __zone_watermark_ok(zone *z, unsigned order, unsigned long mark, int highest_zoneidx,
			 int alloc_flags, long free_pages);
bool zone_watermark_ok(zone *z, unsigned order, unsigned long mark, int highest_zoneidx, int alloc_flags);
bool zone_watermark_ok_safe(zone *z, unsigned order, unsigned long mark, int highest_zoneidx);
void __free_one_page(page *p, unsigned long pfn, zone *z, unsigned order, int migratetype, fpi_t fpi);
void free_one_page(zone *z, page *p, unsigned long pfn, unsigned order, int migratetype, fpi_t fpi);
void __free_pages_ok(page *p, unsigned order, fpi_t fpi);
void free_the_page(page *p, unsigned order);
void free_pcppages_bulk(zone *z, int count, per_cpu_pages *pcp);
void __free_pages_core(page *p, unsigned order);
void __mod_zone_freepage_state(zone *z, long nr_pages, int migratetype);
int move_freepages_block(zone *z, page *p, int migratetype, int *num_movable);
page *__alloc_pages_slowpath(gfp_t gfp, unsigned order, alloc_context *ac);
// Checks the free vmap tree: order, merging, list and the largest-free
// augmentation; *largest is the largest free size.
bool vmap_free_tree_verify(unsigned long *largest);

void warn_alloc(gfp_t gfp, nodemask_t *nodemask, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Watermarks, reserves and per-CPU list sizing.
extern int min_free_kbytes, user_min_free_kbytes, watermark_scale_factor, watermark_boost_factor;
extern int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES];
extern int percpu_pagelist_high_fraction;
void calculate_min_free_kbytes();
void setup_per_zone_wmarks();
void setup_per_zone_lowmem_reserve();
void calculate_totalreserve_pages();
void zone_set_pageset_high_and_batch(zone *z, int cpu_online);
void zone_pcp_update(zone *z, int cpu_online);
asmlinkage int init_per_zone_wmark_min();
void setup_per_cpu_pageset();

// Start-up switches.
extern bool init_on_alloc, init_on_free;

// Hand-over and its report.
unsigned long memblock_free_all();
void mem_init_print_info(unsigned long codesize, unsigned long datasize, unsigned long rosize,
			 unsigned long initsize, unsigned long bss_size);

#ifdef ZORKA_HOST
// Host tests: the linear map's inverse, and a full reset of the allocator.
extern phys_addr_t (*page_test_virt_to_phys)(const void *);
void page_alloc_host_reset();
#endif

} // namespace zorka
