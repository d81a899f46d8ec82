// VM statistics counters: per-zone and per-node page-state counters kept
// as shared atomic totals plus small per-CPU differentials folded in when
// they pass a per-CPU threshold, and per-CPU event counters.
#pragma once

#include <zorka/atomic.h>
#include <zorka/mmzone.h>
#include <zorka/percpu-defs.h>

namespace zorka {

struct page;

enum node_stat_item : int {
	NR_INACTIVE_ANON, NR_ACTIVE_ANON, NR_INACTIVE_FILE, NR_ACTIVE_FILE, NR_UNEVICTABLE,
	NR_SLAB_RECLAIMABLE_B, NR_SLAB_UNRECLAIMABLE_B, NR_ISOLATED_ANON, NR_ISOLATED_FILE,
	WORKINGSET_NODES, WORKINGSET_REFAULT_ANON, WORKINGSET_REFAULT_FILE, WORKINGSET_ACTIVATE_ANON,
	WORKINGSET_ACTIVATE_FILE, WORKINGSET_RESTORE_ANON, WORKINGSET_RESTORE_FILE,
	WORKINGSET_NODERECLAIM, NR_ANON_MAPPED, NR_FILE_MAPPED, NR_FILE_PAGES, NR_FILE_DIRTY,
	NR_WRITEBACK, NR_WRITEBACK_TEMP, NR_SHMEM, NR_SHMEM_THPS, NR_SHMEM_PMDMAPPED, NR_FILE_THPS,
	NR_FILE_PMDMAPPED, NR_ANON_THPS, NR_VMSCAN_WRITE, NR_VMSCAN_IMMEDIATE, NR_DIRTIED, NR_WRITTEN,
	NR_KERNEL_MISC_RECLAIMABLE, NR_FOLL_PIN_ACQUIRED, NR_FOLL_PIN_RELEASED, NR_KERNEL_STACK_KB,
	NR_KERNEL_SCS_KB, NR_PAGETABLE, NR_SWAPCACHE,
};
static_assert(NR_SWAPCACHE + 1 == NR_VM_NODE_STAT_ITEMS);

enum writeback_stat_item : int { NR_DIRTY_THRESHOLD, NR_DIRTY_BG_THRESHOLD, NR_VM_WRITEBACK_STAT_ITEMS };

enum vm_event_item : int {
	PGPGIN, PGPGOUT, PSWPIN, PSWPOUT, PGALLOC_DMA32, PGALLOC_NORMAL, PGALLOC_MOVABLE,
	ALLOCSTALL_DMA32, ALLOCSTALL_NORMAL, ALLOCSTALL_MOVABLE, PGSKIP_DMA32, PGSKIP_NORMAL,
	PGSKIP_MOVABLE, PGFREE, PGACTIVATE, PGDEACTIVATE, PGLAZYFREE, PGFAULT, PGMAJFAULT, PGLAZYFREED,
	PGREFILL, PGREUSE, PGSTEAL_KSWAPD, PGSTEAL_DIRECT, PGDEMOTE_KSWAPD, PGDEMOTE_DIRECT,
	PGSCAN_KSWAPD, PGSCAN_DIRECT, PGSCAN_DIRECT_THROTTLE, PGSCAN_ANON, PGSCAN_FILE, PGSTEAL_ANON,
	PGSTEAL_FILE, PGINODESTEAL, SLABS_SCANNED, KSWAPD_INODESTEAL, KSWAPD_LOW_WMARK_HIT_QUICKLY,
	KSWAPD_HIGH_WMARK_HIT_QUICKLY, PAGEOUTRUN, PGROTATED, DROP_PAGECACHE, DROP_SLAB, OOM_KILL,
	PGMIGRATE_SUCCESS, PGMIGRATE_FAIL, THP_MIGRATION_SUCCESS, THP_MIGRATION_FAIL, THP_MIGRATION_SPLIT,
	COMPACT_MIGRATE_SCANNED, COMPACT_FREE_SCANNED, COMPACT_ISOLATED, COMPACT_STALL, COMPACT_FAIL,
	COMPACT_SUCCESS, COMPACT_DAEMON_WAKE, COMPACT_DAEMON_MIGRATE_SCANNED, COMPACT_DAEMON_FREE_SCANNED,
	CMA_ALLOC_SUCCESS, CMA_ALLOC_FAIL, UNEVICTABLE_PGS_CULLED, UNEVICTABLE_PGS_SCANNED,
	UNEVICTABLE_PGS_RESCUED, UNEVICTABLE_PGS_MLOCKED, UNEVICTABLE_PGS_MUNLOCKED,
	UNEVICTABLE_PGS_CLEARED, UNEVICTABLE_PGS_STRANDED, THP_FAULT_ALLOC, THP_FAULT_FALLBACK,
	THP_FAULT_FALLBACK_CHARGE, THP_COLLAPSE_ALLOC, THP_COLLAPSE_ALLOC_FAILED, THP_FILE_ALLOC,
	THP_FILE_FALLBACK, THP_FILE_FALLBACK_CHARGE, THP_FILE_MAPPED, THP_SPLIT_PAGE,
	THP_SPLIT_PAGE_FAILED, THP_DEFERRED_SPLIT_PAGE, THP_SPLIT_PMD, THP_ZERO_PAGE_ALLOC,
	THP_ZERO_PAGE_ALLOC_FAILED, THP_SWPOUT, THP_SWPOUT_FALLBACK, BALLOON_INFLATE, BALLOON_DEFLATE,
	BALLOON_MIGRATE, SWAP_RA, SWAP_RA_HIT, SPF_ATTEMPT, SPF_ABORT,
	NR_VM_EVENT_ITEMS
};
static_assert(NR_VM_EVENT_ITEMS == 90);

// One name per counter in print order: zone, node, writeback, events.
constexpr int NR_VMSTAT_ITEMS = NR_VM_ZONE_STAT_ITEMS + NR_VM_NODE_STAT_ITEMS + NR_VM_WRITEBACK_STAT_ITEMS +
				NR_VM_EVENT_ITEMS;
static_assert(NR_VMSTAT_ITEMS == 143);
extern const char *const vmstat_text[NR_VMSTAT_ITEMS];

struct per_cpu_nodestat {
	s8 stat_threshold;
	s8 vm_node_stat_diff[NR_VM_NODE_STAT_ITEMS];
};

struct vm_event_state {
	unsigned long event[NR_VM_EVENT_ITEMS];
};
DECLARE_PER_CPU(vm_event_state, vm_event_states);

extern atomic_long_t zone_stat_totals[NR_VM_ZONE_STAT_ITEMS];
extern atomic_long_t node_stat_totals[NR_VM_NODE_STAT_ITEMS];

// Totals, never negative.
unsigned long global_zone_page_state(int item);
unsigned long global_node_page_state(int item);
unsigned long node_page_state(pglist_data *pgdat, int item);
// The total plus every CPU's differential (exact, slower).
unsigned long zone_page_state_snapshot(zone *z, int item);

// With interrupts off (or no other updater on this CPU).
void __mod_zone_page_state(zone *z, int item, long delta);
void __mod_node_page_state(pglist_data *pgdat, int item, long delta);
void __inc_zone_state(zone *z, int item);
void __dec_zone_state(zone *z, int item);
void __inc_node_state(pglist_data *pgdat, int item);
void __dec_node_state(pglist_data *pgdat, int item);
void __inc_zone_page_state(page *p, int item);
void __dec_zone_page_state(page *p, int item);
void __inc_node_page_state(page *p, int item);
void __dec_node_page_state(page *p, int item);
// From any context.
void mod_zone_page_state(zone *z, int item, long delta);
void inc_zone_page_state(page *p, int item);
void dec_zone_page_state(page *p, int item);
void mod_node_page_state(pglist_data *pgdat, int item, long delta);
void inc_node_page_state(page *p, int item);
void dec_node_page_state(page *p, int item);
void inc_node_state(pglist_data *pgdat, int item);

inline void __count_vm_events(int item, long delta) { this_cpu_add(vm_event_states.event[item], (unsigned long)delta); }
inline void count_vm_events(int item, long delta) { __count_vm_events(item, delta); }
inline void count_vm_event(int item) { count_vm_events(item, 1); }
void all_vm_events(unsigned long *ret);
void vm_events_fold_cpu(int cpu);

int calculate_normal_threshold(zone *z);
int calculate_pressure_threshold(zone *z);
void refresh_zone_stat_thresholds();
void set_pgdat_percpu_threshold(pglist_data *pgdat, int (*calculate)(zone *));
// Folds this CPU's differentials; the number of totals that changed.
int refresh_cpu_vm_stats(bool do_pagesets);
void cpu_vm_stats_fold(int cpu);
void drain_zonestat(zone *z, per_cpu_zonestat *pzstats);
// Folds every CPU now and warns about negative totals ("stat_refresh").
int vmstat_refresh();

// Fragmentation measures for an order, in thousandths (percent for
// extfrag_for_order).
int fragmentation_index(zone *z, unsigned int order);
int unusable_free_index(zone *z, unsigned int order);
int extfrag_for_order(zone *z, unsigned int order);

// The per-CPU differential blocks for zones and the node, replacing the
// shared boot ones once the per-CPU allocator works.
void setup_vm_stat_pcpu();
void init_mm_internals();

} // namespace zorka
