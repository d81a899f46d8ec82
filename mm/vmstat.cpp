// VM statistics counters (see include/zorka/vmstat.h).
//
// Each update changes this CPU's one-byte differential; only when it passes
// the CPU's threshold is it added to the zone's (or node's) total and the
// global total, so the common update touches no shared cache line. The
// proc files that print these come with the proc file system.
#include <zorka/bitops.h>
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/mm.h>
#include <zorka/mmzone.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/string.h>
#include <zorka/vmstat.h>

namespace zorka {

const char *const vmstat_text[NR_VMSTAT_ITEMS] = {
	"nr_free_pages", "nr_zone_inactive_anon", "nr_zone_active_anon", "nr_zone_inactive_file",
	"nr_zone_active_file", "nr_zone_unevictable", "nr_zone_write_pending", "nr_mlock", "nr_bounce",
	"nr_zspages", "nr_free_cma", "nr_inactive_anon", "nr_active_anon", "nr_inactive_file",
	"nr_active_file", "nr_unevictable", "nr_slab_reclaimable", "nr_slab_unreclaimable",
	"nr_isolated_anon", "nr_isolated_file", "workingset_nodes", "workingset_refault_anon",
	"workingset_refault_file", "workingset_activate_anon", "workingset_activate_file",
	"workingset_restore_anon", "workingset_restore_file", "workingset_nodereclaim", "nr_anon_pages",
	"nr_mapped", "nr_file_pages", "nr_dirty", "nr_writeback", "nr_writeback_temp", "nr_shmem",
	"nr_shmem_hugepages", "nr_shmem_pmdmapped", "nr_file_hugepages", "nr_file_pmdmapped",
	"nr_anon_transparent_hugepages", "nr_vmscan_write", "nr_vmscan_immediate_reclaim", "nr_dirtied",
	"nr_written", "nr_kernel_misc_reclaimable", "nr_foll_pin_acquired", "nr_foll_pin_released",
	"nr_kernel_stack", "nr_shadow_call_stack", "nr_page_table_pages", "nr_swapcached",
	"nr_dirty_threshold", "nr_dirty_background_threshold", "pgpgin", "pgpgout", "pswpin", "pswpout",
	"pgalloc_dma32", "pgalloc_normal", "pgalloc_movable", "allocstall_dma32", "allocstall_normal",
	"allocstall_movable", "pgskip_dma32", "pgskip_normal", "pgskip_movable", "pgfree", "pgactivate",
	"pgdeactivate", "pglazyfree", "pgfault", "pgmajfault", "pglazyfreed", "pgrefill", "pgreuse",
	"pgsteal_kswapd", "pgsteal_direct", "pgdemote_kswapd", "pgdemote_direct", "pgscan_kswapd",
	"pgscan_direct", "pgscan_direct_throttle", "pgscan_anon", "pgscan_file", "pgsteal_anon",
	"pgsteal_file", "pginodesteal", "slabs_scanned", "kswapd_inodesteal",
	"kswapd_low_wmark_hit_quickly", "kswapd_high_wmark_hit_quickly", "pageoutrun", "pgrotated",
	"drop_pagecache", "drop_slab", "oom_kill", "pgmigrate_success", "pgmigrate_fail",
	"thp_migration_success", "thp_migration_fail", "thp_migration_split", "compact_migrate_scanned",
	"compact_free_scanned", "compact_isolated", "compact_stall", "compact_fail", "compact_success",
	"compact_daemon_wake", "compact_daemon_migrate_scanned", "compact_daemon_free_scanned",
	"cma_alloc_success", "cma_alloc_fail", "unevictable_pgs_culled", "unevictable_pgs_scanned",
	"unevictable_pgs_rescued", "unevictable_pgs_mlocked", "unevictable_pgs_munlocked",
	"unevictable_pgs_cleared", "unevictable_pgs_stranded", "thp_fault_alloc", "thp_fault_fallback",
	"thp_fault_fallback_charge", "thp_collapse_alloc", "thp_collapse_alloc_failed", "thp_file_alloc",
	"thp_file_fallback", "thp_file_fallback_charge", "thp_file_mapped", "thp_split_page",
	"thp_split_page_failed", "thp_deferred_split_page", "thp_split_pmd", "thp_zero_page_alloc",
	"thp_zero_page_alloc_failed", "thp_swpout", "thp_swpout_fallback", "balloon_inflate",
	"balloon_deflate", "balloon_migrate", "swap_ra", "swap_ra_hit", "spf_attempt", "spf_abort",
};

constinit atomic_long_t zone_stat_totals[NR_VM_ZONE_STAT_ITEMS] = {};
constinit atomic_long_t node_stat_totals[NR_VM_NODE_STAT_ITEMS] = {};
DEFINE_PER_CPU(vm_event_state, vm_event_states);

namespace {

DEFINE_PER_CPU(per_cpu_zonestat, zone_zonestats[MAX_NR_ZONES]);
DEFINE_PER_CPU(per_cpu_nodestat, node_nodestats);

constexpr int MAX_THRESHOLD = 125;
// Until the zones have blocks of their own they share the boot block,
// whose threshold stays 0 so that every update folds at once.
constinit bool vm_stat_pcpu_ready;

inline void zone_page_state_add(long x, zone *z, int item)
{
	atomic_long_add(x, &z->vm_stat[item]);
	atomic_long_add(x, &zone_stat_totals[item]);
}

inline void node_page_state_add(long x, pglist_data *pgdat, int item)
{
	atomic_long_add(x, &pgdat->vm_stat[item]);
	atomic_long_add(x, &node_stat_totals[item]);
}

inline per_cpu_nodestat *node_pcp(pglist_data *pgdat)
{
	return (per_cpu_nodestat *)pgdat->per_cpu_nodestats;
}

// Byte-counted slab items are kept in pages.
inline long node_delta(int item, long delta)
{
	if (item == NR_SLAB_RECLAIMABLE_B || item == NR_SLAB_UNRECLAIMABLE_B)
		return delta >> 12;
	return delta;
}

inline unsigned long clamp_total(long x) { return x < 0 ? 0 : (unsigned long)x; }

// The lock-free update: a one-byte exchange of this CPU's differential,
// overstepping by half a threshold in the direction of `overstep_mode`.
// Adds `delta` to a CPU's differential `*diff` without a lock. Past the
// threshold the excess, plus half a threshold of overstep in the direction
// given, is taken out and returned for the global counter.
long add_to_diff(s8 *diff, const s8 *threshold, long delta, int overstep_mode)
{
	long fold;
	s8 o = __atomic_load_n(diff, __ATOMIC_RELAXED), n;
	do {
		fold = 0;
		long t = __atomic_load_n(threshold, __ATOMIC_RELAXED);
		long x = delta + o;
		if (x > t || x < -t) {
			long os = overstep_mode * (t / 2);
			fold = x + os;
			x = -os;
		}
		n = (s8)x;
	} while (!__atomic_compare_exchange_n(diff, &o, n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
	return fold;
}

void mod_zone_state(zone *z, int item, long delta, int overstep_mode)
{
	preempt_disable();
	per_cpu_zonestat *pcp = this_cpu_ptr(z->per_cpu_zonestats);
	long fold = add_to_diff(&pcp->vm_stat_diff[item], &pcp->stat_threshold, delta, overstep_mode);
	preempt_enable();
	if (fold)
		zone_page_state_add(fold, z, item);
}

void mod_node_state(pglist_data *pgdat, int item, long delta, int overstep_mode)
{
	delta = node_delta(item, delta);
	per_cpu_nodestat *base = node_pcp(pgdat);
	if (!base) {
		node_page_state_add(delta, pgdat, item);
		return;
	}
	preempt_disable();
	per_cpu_nodestat *pcp = this_cpu_ptr(base);
	long fold = add_to_diff(&pcp->vm_node_stat_diff[item], &pcp->stat_threshold, delta, overstep_mode);
	preempt_enable();
	if (fold)
		node_page_state_add(fold, pgdat, item);
}

} // namespace

unsigned long global_zone_page_state(int item)
{
	return clamp_total(atomic_long_read(&zone_stat_totals[item]));
}

unsigned long global_node_page_state(int item)
{
	return clamp_total(atomic_long_read(&node_stat_totals[item]));
}

unsigned long node_page_state(pglist_data *, int item)
{
	return global_node_page_state(item);
}

unsigned long zone_page_state_snapshot(zone *z, int item)
{
	long x = atomic_long_read(&z->vm_stat[item]);
	unsigned int cpu;
	for_each_online_cpu(cpu)
		x += per_cpu_ptr(z->per_cpu_zonestats, cpu)->vm_stat_diff[item];
	return clamp_total(x);
}

void __mod_zone_page_state(zone *z, int item, long delta)
{
	per_cpu_zonestat *pcp = raw_cpu_ptr(z->per_cpu_zonestats);
	long x = delta + pcp->vm_stat_diff[item];
	long t = pcp->stat_threshold;
	if (x > t || x < -t) {
		zone_page_state_add(x, z, item);
		x = 0;
	}
	pcp->vm_stat_diff[item] = (s8)x;
}

void __mod_node_page_state(pglist_data *pgdat, int item, long delta)
{
	delta = node_delta(item, delta);
	per_cpu_nodestat *base = node_pcp(pgdat);
	if (!base) {
		node_page_state_add(delta, pgdat, item);
		return;
	}
	per_cpu_nodestat *pcp = raw_cpu_ptr(base);
	long x = delta + pcp->vm_node_stat_diff[item];
	long t = pcp->stat_threshold;
	if (x > t || x < -t) {
		node_page_state_add(x, pgdat, item);
		x = 0;
	}
	pcp->vm_node_stat_diff[item] = (s8)x;
}

void __inc_zone_state(zone *z, int item)
{
	per_cpu_zonestat *pcp = raw_cpu_ptr(z->per_cpu_zonestats);
	s8 t = pcp->stat_threshold;
	s8 v = (s8)(pcp->vm_stat_diff[item] + 1);
	if (v > t) {
		s8 overstep = (s8)(t >> 1);
		zone_page_state_add(v + overstep, z, item);
		v = (s8)-overstep;
	}
	pcp->vm_stat_diff[item] = v;
}

void __dec_zone_state(zone *z, int item)
{
	per_cpu_zonestat *pcp = raw_cpu_ptr(z->per_cpu_zonestats);
	s8 t = pcp->stat_threshold;
	s8 v = (s8)(pcp->vm_stat_diff[item] - 1);
	if (v < -t) {
		s8 overstep = (s8)(t >> 1);
		zone_page_state_add(v - overstep, z, item);
		v = overstep;
	}
	pcp->vm_stat_diff[item] = v;
}

void __inc_node_state(pglist_data *pgdat, int item)
{
	per_cpu_nodestat *base = node_pcp(pgdat);
	if (!base) {
		node_page_state_add(1, pgdat, item);
		return;
	}
	per_cpu_nodestat *pcp = raw_cpu_ptr(base);
	s8 t = pcp->stat_threshold;
	s8 v = (s8)(pcp->vm_node_stat_diff[item] + 1);
	if (v > t) {
		s8 overstep = (s8)(t >> 1);
		node_page_state_add(v + overstep, pgdat, item);
		v = (s8)-overstep;
	}
	pcp->vm_node_stat_diff[item] = v;
}

void __dec_node_state(pglist_data *pgdat, int item)
{
	per_cpu_nodestat *base = node_pcp(pgdat);
	if (!base) {
		node_page_state_add(-1, pgdat, item);
		return;
	}
	per_cpu_nodestat *pcp = raw_cpu_ptr(base);
	s8 t = pcp->stat_threshold;
	s8 v = (s8)(pcp->vm_node_stat_diff[item] - 1);
	if (v < -t) {
		s8 overstep = (s8)(t >> 1);
		node_page_state_add(v - overstep, pgdat, item);
		v = overstep;
	}
	pcp->vm_node_stat_diff[item] = v;
}

void __inc_zone_page_state(page *p, int item) { __inc_zone_state(page_zone(p), item); }
void __dec_zone_page_state(page *p, int item) { __dec_zone_state(page_zone(p), item); }
void __inc_node_page_state(page *p, int item) { __inc_node_state(NODE_DATA(0), item); }
void __dec_node_page_state(page *p, int item) { __dec_node_state(NODE_DATA(0), item); }

void mod_zone_page_state(zone *z, int item, long delta) { mod_zone_state(z, item, delta, 0); }
void inc_zone_page_state(page *p, int item) { mod_zone_state(page_zone(p), item, 1, 1); }
void dec_zone_page_state(page *p, int item) { mod_zone_state(page_zone(p), item, -1, -1); }
void mod_node_page_state(pglist_data *pgdat, int item, long delta) { mod_node_state(pgdat, item, delta, 0); }
void inc_node_page_state(page *p, int item) { mod_node_state(NODE_DATA(0), item, 1, 1); }
void dec_node_page_state(page *p, int item) { mod_node_state(NODE_DATA(0), item, -1, -1); }
void inc_node_state(pglist_data *pgdat, int item) { mod_node_state(pgdat, item, 1, 1); }

void all_vm_events(unsigned long *ret)
{
	memset(ret, 0, NR_VM_EVENT_ITEMS * sizeof(unsigned long));
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		vm_event_state *s = per_cpu_ptr(&vm_event_states, cpu);
		for (int i = 0; i < NR_VM_EVENT_ITEMS; i++)
			ret[i] += __atomic_load_n(&s->event[i], __ATOMIC_RELAXED);
	}
}

void vm_events_fold_cpu(int cpu)
{
	vm_event_state *fold = per_cpu_ptr(&vm_event_states, (unsigned int)cpu);
	for (int i = 0; i < NR_VM_EVENT_ITEMS; i++) {
		count_vm_events(i, (long)fold->event[i]);
		fold->event[i] = 0;
	}
}

int calculate_normal_threshold(zone *z)
{
	unsigned long mem = zone_managed_pages(z) >> 15;
	int threshold = 2 * fls(num_online_cpus()) * (1 + (int)fls_long(mem));
	return threshold > MAX_THRESHOLD ? MAX_THRESHOLD : threshold;
}

int calculate_pressure_threshold(zone *z)
{
	unsigned long watermark_distance = z->_watermark[WMARK_LOW] - z->_watermark[WMARK_MIN];
	unsigned int cpus = num_online_cpus();
	int threshold = (int)(watermark_distance / (cpus ? cpus : 1));
	threshold = threshold > 1 ? threshold : 1;
	return (unsigned int)threshold > MAX_THRESHOLD ? MAX_THRESHOLD : threshold;
}

void refresh_zone_stat_thresholds()
{
	pglist_data *pgdat = NODE_DATA(0);
	unsigned int cpu;
	if (node_pcp(pgdat))
		for_each_online_cpu(cpu)
			per_cpu_ptr(node_pcp(pgdat), cpu)->stat_threshold = 0;
	for (int i = 0; i < (int)MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		// The shared boot block keeps threshold 0: every update folds.
		if (!populated_zone(z) || !vm_stat_pcpu_ready)
			continue;
		int threshold = calculate_normal_threshold(z);
		for_each_online_cpu(cpu) {
			per_cpu_ptr(z->per_cpu_zonestats, cpu)->stat_threshold = (s8)threshold;
			if (node_pcp(pgdat)) {
				per_cpu_nodestat *np = per_cpu_ptr(node_pcp(pgdat), cpu);
				if (np->stat_threshold < threshold)
					np->stat_threshold = (s8)threshold;
			}
		}
		unsigned long tolerate_drift = low_wmark_pages(z) - min_wmark_pages(z);
		unsigned long max_drift = num_online_cpus() * (unsigned long)threshold;
		if (max_drift > tolerate_drift)
			z->percpu_drift_mark = high_wmark_pages(z) + max_drift;
	}
}

void set_pgdat_percpu_threshold(pglist_data *pgdat, int (*calculate)(zone *))
{
	for (int i = 0; i < (int)MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		if (!z->percpu_drift_mark)
			continue;
		int threshold = calculate(z);
		unsigned int cpu;
		for_each_online_cpu(cpu)
			per_cpu_ptr(z->per_cpu_zonestats, cpu)->stat_threshold = (s8)threshold;
	}
}

int refresh_cpu_vm_stats(bool)
{
	pglist_data *pgdat = NODE_DATA(0);
	long global_zone_diff[NR_VM_ZONE_STAT_ITEMS] = {};
	long global_node_diff[NR_VM_NODE_STAT_ITEMS] = {};
	int changes = 0;
	for (int i = 0; i < (int)MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		if (!populated_zone(z) || !z->per_cpu_zonestats)
			continue;
		per_cpu_zonestat *pz = this_cpu_ptr(z->per_cpu_zonestats);
		for (int item = 0; item < NR_VM_ZONE_STAT_ITEMS; item++) {
			s8 v = __atomic_exchange_n(&pz->vm_stat_diff[item], (s8)0, __ATOMIC_RELAXED);
			if (v) {
				atomic_long_add(v, &z->vm_stat[item]);
				global_zone_diff[item] += v;
			}
		}
	}
	if (node_pcp(pgdat)) {
		per_cpu_nodestat *pn = this_cpu_ptr(node_pcp(pgdat));
		for (int item = 0; item < NR_VM_NODE_STAT_ITEMS; item++) {
			s8 v = __atomic_exchange_n(&pn->vm_node_stat_diff[item], (s8)0, __ATOMIC_RELAXED);
			if (v) {
				atomic_long_add(v, &pgdat->vm_stat[item]);
				global_node_diff[item] += v;
			}
		}
	}
	for (int item = 0; item < NR_VM_ZONE_STAT_ITEMS; item++)
		if (global_zone_diff[item]) {
			atomic_long_add(global_zone_diff[item], &zone_stat_totals[item]);
			changes++;
		}
	for (int item = 0; item < NR_VM_NODE_STAT_ITEMS; item++)
		if (global_node_diff[item]) {
			atomic_long_add(global_node_diff[item], &node_stat_totals[item]);
			changes++;
		}
	return changes;
}

void drain_zonestat(zone *z, per_cpu_zonestat *pzstats)
{
	for (int item = 0; item < NR_VM_ZONE_STAT_ITEMS; item++) {
		if (pzstats->vm_stat_diff[item]) {
			long v = pzstats->vm_stat_diff[item];
			pzstats->vm_stat_diff[item] = 0;
			zone_page_state_add(v, z, item);
		}
	}
}

void cpu_vm_stats_fold(int cpu)
{
	pglist_data *pgdat = NODE_DATA(0);
	for (int i = 0; i < (int)MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		if (z->per_cpu_zonestats)
			drain_zonestat(z, per_cpu_ptr(z->per_cpu_zonestats, (unsigned int)cpu));
	}
	if (node_pcp(pgdat)) {
		per_cpu_nodestat *pn = per_cpu_ptr(node_pcp(pgdat), (unsigned int)cpu);
		for (int item = 0; item < NR_VM_NODE_STAT_ITEMS; item++) {
			long v = pn->vm_node_stat_diff[item];
			if (v) {
				pn->vm_node_stat_diff[item] = 0;
				node_page_state_add(v, pgdat, item);
			}
		}
	}
}

int vmstat_refresh()
{
	// Other CPUs fold their own differentials from their fold work; until
	// they run code, the boot CPU folds each block itself.
	unsigned long flags;
	local_irq_save(flags);
	unsigned int cpu;
	for_each_online_cpu(cpu)
		cpu_vm_stats_fold((int)cpu);
	local_irq_restore(flags);
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
		if (i == NR_ZONE_WRITE_PENDING || i == NR_FREE_CMA_PAGES)
			continue;
		long v = atomic_long_read(&zone_stat_totals[i]);
		if (v < 0)
			pr_warn("%s: %s %ld\n", "vmstat_refresh", vmstat_text[i], v);
	}
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
		if (i == NR_WRITEBACK)
			continue;
		long v = atomic_long_read(&node_stat_totals[i]);
		if (v < 0)
			pr_warn("%s: %s %ld\n", "vmstat_refresh", vmstat_text[NR_VM_ZONE_STAT_ITEMS + i], v);
	}
	return 0;
}

namespace {

struct contig_page_info {
	unsigned long free_pages;
	unsigned long free_blocks_total;
	unsigned long free_blocks_suitable;
};

void fill_contig_page_info(zone *z, unsigned int suitable_order, contig_page_info *info)
{
	*info = {};
	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		unsigned long blocks = __atomic_load_n(&z->free_area[order].nr_free, __ATOMIC_RELAXED);
		info->free_blocks_total += blocks;
		info->free_pages += blocks << order;
		if (order >= suitable_order)
			info->free_blocks_suitable += blocks << (order - suitable_order);
	}
}

} // namespace

int fragmentation_index(zone *z, unsigned int order)
{
	contig_page_info info;
	fill_contig_page_info(z, order, &info);
	if (!info.free_blocks_total)
		return 0;
	if (info.free_blocks_suitable)
		return -1000;
	return 1000 - (int)((1000 + (info.free_pages * 1000 / (1UL << order))) / (u32)info.free_blocks_total);
}

int unusable_free_index(zone *z, unsigned int order)
{
	contig_page_info info;
	fill_contig_page_info(z, order, &info);
	if (!info.free_pages)
		return 1000;
	return (int)((info.free_pages - (info.free_blocks_suitable << order)) * 1000 / info.free_pages);
}

int extfrag_for_order(zone *z, unsigned int order)
{
	contig_page_info info;
	fill_contig_page_info(z, order, &info);
	if (!info.free_pages)
		return 0;
	return (int)((info.free_pages - (info.free_blocks_suitable << order)) * 100 / info.free_pages);
}

void setup_vm_stat_pcpu()
{
	pglist_data *pgdat = NODE_DATA(0);
	unsigned long flags;
	local_irq_save(flags);
	for (int i = 0; i < (int)MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		unsigned int cpu;
		// The shared boot block folds every update (threshold 0): it holds
		// nothing to carry over.
		for_each_possible_cpu(cpu)
			memset(per_cpu_ptr(&zone_zonestats[i], cpu), 0, sizeof(per_cpu_zonestat));
		if (z->per_cpu_zonestats) {
			for_each_possible_cpu(cpu)
				drain_zonestat(z, per_cpu_ptr(z->per_cpu_zonestats, cpu));
		}
		z->per_cpu_zonestats = &zone_zonestats[i];
	}
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		memset(per_cpu_ptr(&node_nodestats, cpu), 0, sizeof(per_cpu_nodestat));
	pgdat->per_cpu_nodestats = &node_nodestats;
	vm_stat_pcpu_ready = true;
	local_irq_restore(flags);
	refresh_zone_stat_thresholds();
}

void init_mm_internals()
{
	refresh_zone_stat_thresholds();
}

} // namespace zorka
