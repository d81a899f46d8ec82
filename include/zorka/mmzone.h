// The node, its zones, their free areas and per-CPU page lists, and the
// page flag layout.
#pragma once

#include <zorka/atomic.h>
#include <zorka/list.h>
#include <zorka/mm_types.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

constexpr unsigned int PAGE_SHIFT_ = 12;
constexpr unsigned int MAX_ORDER = 11;
constexpr unsigned int pageblock_order = 10;
constexpr unsigned long pageblock_nr_pages = 1UL << pageblock_order;
constexpr unsigned int PAGE_ALLOC_COSTLY_ORDER = 3;

enum pageflags : unsigned {
	PG_locked, PG_referenced, PG_uptodate, PG_dirty, PG_lru, PG_active, PG_workingset,
	PG_waiters, PG_error, PG_slab, PG_owner_priv_1, PG_arch_1, PG_reserved, PG_private,
	PG_private_2, PG_writeback, PG_head, PG_mappedtodisk, PG_reclaim, PG_swapbacked,
	PG_unevictable, PG_mlocked, PG_young, PG_idle, PG_arch_2, PG_skip_kasan_poison,
	PG_oem_reserved, __NR_PAGEFLAGS,
};
static_assert(__NR_PAGEFLAGS == 27);

// Fields packed into page::flags above the flag bits.
constexpr unsigned int ZONES_PGSHIFT = 62;
constexpr unsigned int ZONES_WIDTH = 2;
constexpr unsigned int KASAN_TAG_PGSHIFT = 54;
constexpr unsigned int KASAN_TAG_WIDTH = 8;
constexpr unsigned int LRU_GEN_PGOFF = 51;
constexpr unsigned int LRU_GEN_WIDTH = 3;
constexpr unsigned int LRU_REFS_PGOFF = 49;
constexpr unsigned int LRU_REFS_WIDTH = 2;

enum zone_type : unsigned { ZONE_DMA32 = 0, ZONE_NORMAL = 1, ZONE_MOVABLE = 2, __MAX_NR_ZONES = 3 };
constexpr unsigned int MAX_NR_ZONES = __MAX_NR_ZONES;

enum migratetype : int {
	MIGRATE_UNMOVABLE = 0, MIGRATE_MOVABLE = 1, MIGRATE_RECLAIMABLE = 2, MIGRATE_CMA = 3,
	MIGRATE_PCPTYPES = 4, MIGRATE_HIGHATOMIC = 4, MIGRATE_ISOLATE = 5, MIGRATE_TYPES = 6,
};

enum pageblock_bits : unsigned { PB_migrate = 0, PB_migrate_end = 2, PB_migrate_skip = 3, NR_PAGEBLOCK_BITS = 4 };
constexpr unsigned long MIGRATETYPE_MASK = 7;

enum zone_watermarks : unsigned { WMARK_MIN, WMARK_LOW, WMARK_HIGH, NR_WMARK };

constexpr int NR_PCP_LISTS = MIGRATE_PCPTYPES * 5;

struct free_area {
	list_head free_list[MIGRATE_TYPES];
	unsigned long nr_free;
};

struct per_cpu_pages {
	int count;
	int high;
	int batch;
	short free_factor;
	list_head lists[NR_PCP_LISTS];
};

// The counter deltas of Part-owned statistics come with the counters.
struct per_cpu_zonestat {
	s8 vm_stat_diff[11];
	s8 stat_threshold;
};

// The zone counters (the node counters and events are in <zorka/vmstat.h>).
enum zone_stat_item : int {
	NR_FREE_PAGES, NR_ZONE_INACTIVE_ANON, NR_ZONE_ACTIVE_ANON, NR_ZONE_INACTIVE_FILE,
	NR_ZONE_ACTIVE_FILE, NR_ZONE_UNEVICTABLE, NR_ZONE_WRITE_PENDING, NR_MLOCK, NR_BOUNCE, NR_ZSPAGES,
	NR_FREE_CMA_PAGES,
	NR_VM_ZONE_STAT_ITEMS
};
static_assert(NR_VM_ZONE_STAT_ITEMS == 11);
constexpr int NR_VM_NODE_STAT_ITEMS = 40;

struct pglist_data;

struct zone {
	unsigned long _watermark[NR_WMARK];
	unsigned long watermark_boost;
	unsigned long nr_reserved_highatomic;
	long lowmem_reserve[MAX_NR_ZONES];
	pglist_data *zone_pgdat;
	per_cpu_pages *per_cpu_pageset;
	per_cpu_zonestat *per_cpu_zonestats;
	int pageset_high;
	int pageset_batch;
	unsigned long zone_start_pfn;
	atomic_long_t managed_pages;
	unsigned long spanned_pages;
	unsigned long present_pages;
	unsigned long present_early_pages;
	unsigned long cma_pages;
	const char *name;
	unsigned long nr_isolate_pageblock;
	unsigned long span_seqlock;	// a sequence count: hotplug is its only writer
	int initialized;

	alignas(64) free_area free_area[MAX_ORDER];
	unsigned long flags;
	spinlock_t lock;

	alignas(64) unsigned long percpu_drift_mark;
	unsigned long compact_cached_free_pfn;
	unsigned long compact_cached_migrate_pfn[2];
	unsigned long compact_init_migrate_pfn;
	unsigned long compact_init_free_pfn;
	unsigned int compact_considered;
	unsigned int compact_defer_shift;
	int compact_order_failed;
	bool compact_blockskip_flush;
	bool contiguous;

	alignas(64) atomic_long_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
	u64 velmora_kabi_reserved1, velmora_kabi_reserved2, velmora_kabi_reserved3,
		velmora_kabi_reserved4;
};

enum zone_flags : unsigned { ZONE_BOOSTED_WATERMARK = 0, ZONE_RECLAIM_ACTIVE = 1 };

struct zoneref {
	zone *zone;
	int zone_idx;
};

constexpr int MAX_ZONELISTS_ENTRIES = MAX_NR_ZONES + 1;
struct zonelist {
	zoneref _zonerefs[MAX_ZONELISTS_ENTRIES];
};

// The reclaim, compaction and LRU fields belong to reclaim and keep only
// their place here.
struct pglist_data {
	zone node_zones[MAX_NR_ZONES];
	zonelist node_zonelists[1];
	int nr_zones;
	spinlock_t node_size_lock;
	unsigned long node_start_pfn;
	unsigned long node_present_pages;
	unsigned long node_spanned_pages;
	int node_id;
	void *kswapd_wait[3];
	void *pfmemalloc_wait[3];
	void *kswapd;
	void *mkswapd[16];
	int kswapd_order;
	zone_type kswapd_highest_zoneidx;
	int kswapd_failures;
	u64 velmora_oem_data1;
	int kcompactd_max_order;
	zone_type kcompactd_highest_zoneidx;
	void *kcompactd_wait[3];
	void *kcompactd;
	bool proactive_compact_trigger;
	unsigned long totalreserve_pages;

	alignas(64) void *deferred_split_queue[4];
	void *__lruvec;
	unsigned long flags;
	void *mm_walk;

	alignas(64) void *per_cpu_nodestats;
	atomic_long_t vm_stat[NR_VM_NODE_STAT_ITEMS];
};

extern pglist_data contig_page_data;
#define NODE_DATA(nid) (&::zorka::contig_page_data)

extern const char *const zone_names[MAX_NR_ZONES];

inline bool populated_zone(const zone *z) { return z->present_pages != 0; }
inline bool zone_is_empty(const zone *z) { return z->spanned_pages == 0; }
inline unsigned long zone_end_pfn(const zone *z) { return z->zone_start_pfn + z->spanned_pages; }
inline unsigned long zone_managed_pages(zone *z) { return (unsigned long)atomic_long_read(&z->managed_pages); }
inline int zone_idx(const zone *z) { return (int)(z - z->zone_pgdat->node_zones); }

inline zone_type page_zonenum(const page *p) { return (zone_type)(p->flags >> ZONES_PGSHIFT); }
inline void set_page_zone(page *p, zone_type z)
{
	p->flags = (p->flags & ~(3UL << ZONES_PGSHIFT)) | ((unsigned long)z << ZONES_PGSHIFT);
}
inline zone *page_zone(const page *p) { return &contig_page_data.node_zones[page_zonenum(p)]; }

inline unsigned long min_wmark_pages(const zone *z) { return z->_watermark[WMARK_MIN] + z->watermark_boost; }
inline unsigned long low_wmark_pages(const zone *z) { return z->_watermark[WMARK_LOW] + z->watermark_boost; }
inline unsigned long high_wmark_pages(const zone *z) { return z->_watermark[WMARK_HIGH] + z->watermark_boost; }
inline unsigned long wmark_pages(const zone *z, unsigned i) { return z->_watermark[i] + z->watermark_boost; }

inline long zone_page_state(zone *z, int item)
{
	long x = atomic_long_read(&z->vm_stat[item]);
	return x < 0 ? 0 : x;
}

extern const char *const migratetype_names[MIGRATE_TYPES];

// Free buddy block heads carry the buddy page type.
constexpr unsigned int PAGE_TYPE_BASE = 0xf0000000;
constexpr unsigned int PG_buddy = 0x00000080;
constexpr unsigned int PG_offline = 0x00000100;
inline bool PageBuddy(const page *p) { return (p->page_type & (PAGE_TYPE_BASE | PG_buddy)) == PAGE_TYPE_BASE; }
inline void __SetPageBuddy(page *p) { p->page_type &= ~PG_buddy; }
inline void __ClearPageBuddy(page *p) { p->page_type |= PG_buddy; }
inline bool PageOffline(const page *p) { return (p->page_type & (PAGE_TYPE_BASE | PG_offline)) == PAGE_TYPE_BASE; }

inline bool PageReserved(const page *p) { return p->flags & (1UL << PG_reserved); }
inline void SetPageReserved(page *p) { p->flags |= 1UL << PG_reserved; }
inline void ClearPageReserved(page *p) { p->flags &= ~(1UL << PG_reserved); }
inline bool PageHead(const page *p) { return p->flags & (1UL << PG_head); }

// Flag masks checked when a page is freed and when it is handed out.
constexpr unsigned long PAGE_FLAGS_CHECK_AT_FREE = 0x003800000030f231UL;
constexpr unsigned long PAGE_FLAGS_CHECK_AT_PREP = 0x003e000007ffffffUL;
static_assert(PAGE_FLAGS_CHECK_AT_FREE ==
	      ((1UL << PG_locked) | (1UL << PG_lru) | (1UL << PG_active) | (1UL << PG_slab) |
	       (1UL << PG_reserved) | (1UL << PG_private) | (1UL << PG_private_2) |
	       (1UL << PG_writeback) | (1UL << PG_unevictable) | (1UL << PG_mlocked) |
	       (7UL << LRU_GEN_PGOFF)));
static_assert(PAGE_FLAGS_CHECK_AT_PREP ==
	      (((1UL << __NR_PAGEFLAGS) - 1) | (7UL << LRU_GEN_PGOFF) | (3UL << LRU_REFS_PGOFF)));

// Pageblock flags, kept in the section usage records.
unsigned long get_pfnblock_flags_mask(const page *p, unsigned long pfn, unsigned long mask);
void set_pfnblock_flags_mask(page *p, unsigned long flags, unsigned long pfn, unsigned long mask);
void set_pageblock_migratetype(page *p, int migratetype);
extern int page_group_by_mobility_disabled;
inline int get_pageblock_migratetype(const page *p, unsigned long pfn)
{
	return (int)get_pfnblock_flags_mask(p, pfn, MIGRATETYPE_MASK);
}

} // namespace zorka
