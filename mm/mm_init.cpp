// Boot-time node and zone set-up.
#include <zorka/bug.h>
#include <zorka/cmdline.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/kstrtox.h>
#include <zorka/memblock.h>
#include <zorka/mm_init.h>
#include <zorka/mmzone.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>
#include <zorka/sparse.h>
#include <zorka/string.h>
#include <zorka/utility.h>

#include "internal.h"

namespace zorka {

constexpr const char *const zone_names[MAX_NR_ZONES] = {"DMA32", "Normal", "Movable"};

constinit pglist_data contig_page_data = {};
constinit unsigned long nr_kernel_pages, nr_all_pages;
constinit unsigned long required_kernelcore, required_kernelcore_percent;
constinit unsigned long required_movablecore, required_movablecore_percent;
constinit bool mirrored_kernelcore, movable_node_enabled;
constinit unsigned long zone_movable_pfn[1];
constinit int mminit_loglevel;

namespace {

constinit unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES];
constinit unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES];
constinit unsigned long highest_memmap_pfn;

// Every zone points at these until its own per-CPU lists exist, so that
// every free goes straight to the zone.
DEFINE_PER_CPU(per_cpu_pages, boot_pageset);
DEFINE_PER_CPU(per_cpu_zonestat, boot_zonestats);

#define MAX_ORDER_PAGES (1UL << (MAX_ORDER - 1))

constexpr unsigned long PAGES(unsigned long bytes) { return bytes >> 12; }
constexpr unsigned long PFN_UP(unsigned long a) { return (a + 4095) >> 12; }
constexpr unsigned long PFN_DOWN(unsigned long a) { return a >> 12; }
constexpr unsigned long round_up_(unsigned long x, unsigned long a) { return (x + a - 1) / a * a; }

void get_pfn_range_for_nid(unsigned long *start_pfn, unsigned long *end_pfn)
{
	unsigned long this_start, this_end;
	int i, nid;
	*start_pfn = ~0UL;
	*end_pfn = 0;
	for_each_mem_pfn_range(i, NUMA_NO_NODE, &this_start, &this_end, &nid) {
		*start_pfn = min(*start_pfn, this_start);
		*end_pfn = max(*end_pfn, this_end);
	}
	if (*start_pfn == ~0UL)
		*start_pfn = 0;
}

unsigned long find_min_pfn_with_active_regions()
{
	return PFN_DOWN(memblock_start_of_DRAM());
}

// Pages of [start, end) not covered by memory.
unsigned long __absent_pages_in_range(unsigned long range_start, unsigned long range_end)
{
	unsigned long nr_absent = range_end - range_start, start, end;
	int i, nid;
	for_each_mem_pfn_range(i, NUMA_NO_NODE, &start, &end, &nid) {
		start = clamp(start, range_start, range_end);
		end = clamp(end, range_start, range_end);
		nr_absent -= end - start;
	}
	return nr_absent;
}

// The zone that Movable takes its pages from: Normal if it has any.
unsigned long movable_zone_idx()
{
	return arch_zone_highest_possible_pfn[ZONE_NORMAL] > arch_zone_lowest_possible_pfn[ZONE_NORMAL]
		       ? ZONE_NORMAL
		       : ZONE_DMA32;
}

void find_zone_movable_pfns_for_nodes()
{
	unsigned long totalpages = 0, start_pfn, end_pfn;
	int i, nid;
	unsigned long movable_zone = movable_zone_idx();
	for_each_mem_pfn_range(i, NUMA_NO_NODE, &start_pfn, &end_pfn, &nid)
		totalpages += end_pfn - start_pfn;

	if (movable_node_enabled) {
		for (memblock_region *r = memblock.memory.regions;
		     r < memblock.memory.regions + memblock.memory.cnt; r++) {
			if (!(r->flags & MEMBLOCK_HOTPLUG))
				continue;
			unsigned long pfn = PFN_DOWN(r->base);
			zone_movable_pfn[0] = zone_movable_pfn[0] ? min(pfn, zone_movable_pfn[0]) : pfn;
		}
		goto out2;
	}

	if (mirrored_kernelcore) {
		bool mem_below_4gb_not_mirrored = false;
		for (memblock_region *r = memblock.memory.regions;
		     r < memblock.memory.regions + memblock.memory.cnt; r++) {
			if (r->flags & MEMBLOCK_MIRROR)
				continue;
			unsigned long pfn = PFN_UP(r->base);
			if (r->base < (1UL << 32)) {
				mem_below_4gb_not_mirrored = true;
				continue;
			}
			zone_movable_pfn[0] = zone_movable_pfn[0] ? min(pfn, zone_movable_pfn[0]) : pfn;
		}
		if (mem_below_4gb_not_mirrored)
			pr_warn("This configuration results in unmirrored kernel memory.\n");
		goto out2;
	}

	if (required_kernelcore_percent)
		required_kernelcore = (totalpages * 100 * required_kernelcore_percent) / 10000UL;
	if (required_movablecore_percent)
		required_movablecore = (totalpages * 100 * required_movablecore_percent) / 10000UL;

	if (required_movablecore) {
		required_movablecore = round_up_(required_movablecore, MAX_ORDER_PAGES);
		required_movablecore = min(totalpages, required_movablecore);
		unsigned long corepages = totalpages - required_movablecore;
		required_kernelcore = max(required_kernelcore, corepages);
	}

	if (!required_kernelcore || required_kernelcore >= totalpages)
		goto out;

	{
		unsigned long usable_startpfn = arch_zone_lowest_possible_pfn[movable_zone];
		unsigned long kernelcore_remaining = required_kernelcore;
		for_each_mem_pfn_range(i, NUMA_NO_NODE, &start_pfn, &end_pfn, &nid) {
			start_pfn = max(start_pfn, zone_movable_pfn[0]);
			if (start_pfn >= end_pfn)
				continue;
			if (start_pfn < usable_startpfn) {
				unsigned long kernel_pages = min(end_pfn, usable_startpfn) - start_pfn;
				kernelcore_remaining -= min(kernel_pages, kernelcore_remaining);
				if (end_pfn <= usable_startpfn) {
					zone_movable_pfn[0] = end_pfn;
					continue;
				}
				start_pfn = usable_startpfn;
			}
			unsigned long size_pages = end_pfn - start_pfn;
			if (size_pages > kernelcore_remaining)
				size_pages = kernelcore_remaining;
			zone_movable_pfn[0] = start_pfn + size_pages;
			kernelcore_remaining -= size_pages;
			if (!kernelcore_remaining)
				break;
		}
	}

out2:
	{
		unsigned long node_start, node_end;
		get_pfn_range_for_nid(&node_start, &node_end);
		zone_movable_pfn[0] = round_up_(zone_movable_pfn[0], MAX_ORDER_PAGES);
		if (zone_movable_pfn[0] >= node_end)
			zone_movable_pfn[0] = 0;
	}
out:;
}

// Where Movable starts, lower zones end (or vanish).
void adjust_zone_range_for_zone_movable(unsigned long zone_type, unsigned long node_end_pfn,
					unsigned long *zone_start_pfn, unsigned long *zone_end_pfn)
{
	if (!zone_movable_pfn[0])
		return;
	if (zone_type == ZONE_MOVABLE) {
		*zone_start_pfn = zone_movable_pfn[0];
		*zone_end_pfn = min(node_end_pfn, arch_zone_highest_possible_pfn[movable_zone_idx()]);
	} else if (!mirrored_kernelcore && *zone_start_pfn < zone_movable_pfn[0] &&
		   *zone_end_pfn > zone_movable_pfn[0]) {
		*zone_end_pfn = zone_movable_pfn[0];
	} else if (*zone_start_pfn >= zone_movable_pfn[0]) {
		*zone_end_pfn = *zone_start_pfn;
	}
}

unsigned long zone_spanned_pages_in_node(unsigned long zone_type, unsigned long node_start_pfn,
					 unsigned long node_end_pfn, unsigned long *zone_start_pfn,
					 unsigned long *zone_end_pfn)
{
	unsigned long zone_low = arch_zone_lowest_possible_pfn[zone_type];
	unsigned long zone_high = arch_zone_highest_possible_pfn[zone_type];
	if (!node_start_pfn && !node_end_pfn)
		return 0;
	*zone_start_pfn = clamp(node_start_pfn, zone_low, zone_high);
	*zone_end_pfn = clamp(node_end_pfn, zone_low, zone_high);
	adjust_zone_range_for_zone_movable(zone_type, node_end_pfn, zone_start_pfn, zone_end_pfn);
	if (*zone_end_pfn < node_start_pfn || *zone_start_pfn > node_end_pfn)
		return 0;
	*zone_end_pfn = min(*zone_end_pfn, node_end_pfn);
	*zone_start_pfn = max(*zone_start_pfn, node_start_pfn);
	return *zone_end_pfn - *zone_start_pfn;
}

unsigned long zone_absent_pages_in_node(unsigned long zone_type, unsigned long zone_start_pfn,
					unsigned long zone_end_pfn)
{
	if (zone_start_pfn == zone_end_pfn)
		return 0;
	unsigned long nr_absent = __absent_pages_in_range(zone_start_pfn, zone_end_pfn);
	// With mirrored kernel memory, Movable holds only the unmirrored
	// memory and Normal only the mirrored.
	if (mirrored_kernelcore && zone_movable_pfn[0]) {
		for (memblock_region *r = memblock.memory.regions;
		     r < memblock.memory.regions + memblock.memory.cnt; r++) {
			unsigned long start_pfn = clamp(PFN_DOWN(r->base), zone_start_pfn, zone_end_pfn);
			unsigned long end_pfn = clamp(PFN_DOWN(r->base + r->size), zone_start_pfn, zone_end_pfn);
			if (zone_type == ZONE_MOVABLE && (r->flags & MEMBLOCK_MIRROR))
				nr_absent += end_pfn - start_pfn;
			if (zone_type == ZONE_NORMAL && !(r->flags & MEMBLOCK_MIRROR))
				nr_absent += end_pfn - start_pfn;
		}
	}
	return nr_absent;
}

void calculate_node_totalpages(pglist_data *pgdat, unsigned long node_start_pfn,
			       unsigned long node_end_pfn)
{
	unsigned long realtotalpages = 0, totalpages = 0;
	for (unsigned i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = pgdat->node_zones + i;
		unsigned long zone_start_pfn = 0, zone_end_pfn = 0;
		unsigned long spanned = zone_spanned_pages_in_node(i, node_start_pfn, node_end_pfn,
								   &zone_start_pfn, &zone_end_pfn);
		unsigned long absent = zone_absent_pages_in_node(i, zone_start_pfn, zone_end_pfn);
		unsigned long real_size = spanned - absent;
		z->zone_start_pfn = spanned ? zone_start_pfn : 0;
		z->spanned_pages = spanned;
		z->present_early_pages = real_size;
		z->present_pages = real_size;
		totalpages += spanned;
		realtotalpages += real_size;
	}
	pgdat->node_spanned_pages = totalpages;
	pgdat->node_present_pages = realtotalpages;
}

unsigned long calc_memmap_size(unsigned long spanned_pages, unsigned long present_pages)
{
	unsigned long pages = spanned_pages;
	// A zone with large holes pays only for its present pages' map.
	if (spanned_pages > present_pages + (present_pages >> 4))
		pages = present_pages;
	return PAGES(round_up_(pages * sizeof(page), 4096));
}

void zone_init_free_lists(zone *z)
{
	for (unsigned order = 0; order < MAX_ORDER; order++) {
		for (int t = 0; t < MIGRATE_TYPES; t++)
			INIT_LIST_HEAD(&z->free_area[order].free_list[t]);
		z->free_area[order].nr_free = 0;
	}
}

void free_area_init_core(pglist_data *pgdat)
{
	pgdat->nr_zones = 0;
	for (unsigned j = 0; j < MAX_NR_ZONES; j++) {
		zone *z = pgdat->node_zones + j;
		unsigned long size = z->spanned_pages;
		unsigned long freesize = z->present_pages;
		unsigned long memmap_pages = calc_memmap_size(size, freesize);
		if (freesize >= memmap_pages) {
			freesize -= memmap_pages;
		} else {
			pr_warn("  %s zone: %lu memmap pages exceeds freesize %lu\n", zone_names[j],
				memmap_pages, freesize);
		}
		nr_kernel_pages += freesize;
		nr_all_pages += freesize;

		atomic_long_set(&z->managed_pages, (long)freesize);
		z->name = zone_names[j];
		z->zone_pgdat = pgdat;
		spin_lock_init(&z->lock);
		z->span_seqlock = 0;
		z->per_cpu_pageset = &boot_pageset;
		z->per_cpu_zonestats = &boot_zonestats;
		z->pageset_high = 0;
		z->pageset_batch = 1;
		if (!size)
			continue;
		pgdat->nr_zones = (int)j + 1;
		zone_init_free_lists(z);
		z->initialized = 1;
	}
}

void __init_single_page(page *p, unsigned long pfn, unsigned long zone)
{
	memset(p, 0, sizeof(*p));
	p->flags = zone << ZONES_PGSHIFT;
	atomic_set(&p->_refcount, 1);
	atomic_set(&p->_mapcount, -1);
	INIT_LIST_HEAD(&p->lru);
}

// Holes (and the tails of sections past the last memory) get reserved
// descriptors that no one will ever allocate.
unsigned long init_unavailable_range(unsigned long spfn, unsigned long epfn, int zone)
{
	unsigned long pgcnt = 0;
	for (unsigned long pfn = spfn; pfn < epfn; pfn++) {
		if (!pfn_valid(pfn & ~(pageblock_nr_pages - 1))) {
			pfn = (pfn & ~(pageblock_nr_pages - 1)) + pageblock_nr_pages - 1;
			continue;
		}
		page *p = pfn_to_page(pfn);
		__init_single_page(p, pfn, (unsigned long)zone);
		p->flags |= 1UL << PG_reserved;
		pgcnt++;
	}
	return pgcnt;
}

void memmap_init_zone_range(zone *z, unsigned long start_pfn, unsigned long end_pfn,
			    unsigned long *hole_pfn)
{
	unsigned long zone_start_pfn = z->zone_start_pfn;
	unsigned long zone_end = zone_end_pfn(z);
	start_pfn = clamp(start_pfn, zone_start_pfn, zone_end);
	end_pfn = clamp(end_pfn, zone_start_pfn, zone_end);
	if (start_pfn >= end_pfn)
		return;
	memmap_init_range(end_pfn - start_pfn, 0, (unsigned long)zone_idx(z), start_pfn, zone_end,
			  MEMINIT_EARLY, nullptr, MIGRATE_MOVABLE);
	if (*hole_pfn < start_pfn) {
		unsigned long pgcnt = init_unavailable_range(*hole_pfn, start_pfn, zone_idx(z));
		if (pgcnt)
			pr_info("On node %d, zone %s: %lld pages in unavailable ranges\n", 0, z->name,
				(long long)pgcnt);
	}
	*hole_pfn = end_pfn;
}

void memmap_init()
{
	unsigned long start_pfn, end_pfn, hole_pfn = 0;
	int i, nid;
	unsigned j = 0;
	for_each_mem_pfn_range(i, NUMA_NO_NODE, &start_pfn, &end_pfn, &nid) {
		for (j = 0; j < MAX_NR_ZONES; j++) {
			zone *z = contig_page_data.node_zones + j;
			if (!populated_zone(z))
				continue;
			memmap_init_zone_range(z, start_pfn, end_pfn, &hole_pfn);
		}
	}
	// The rest of the last section has descriptors too.
	end_pfn = round_up_(end_pfn, PAGES_PER_SECTION);
	if (hole_pfn < end_pfn) {
		unsigned long pgcnt = init_unavailable_range(hole_pfn, end_pfn, (int)j - 1);
		if (pgcnt)
			pr_info("On node %d, zone %s: %lld pages in unavailable ranges\n", 0,
				zone_names[j - 1], (long long)pgcnt);
	}
}

// Memory ranges given as boot parameters: a size with a suffix, or N%.
int cmdline_parse_core(char *p, unsigned long *core, unsigned long *percent)
{
	if (!p)
		return -EINVAL;
	char *endptr;
	unsigned long long coremem = simple_strtoull(p, &endptr, 0);
	if (*endptr == '%') {
		WARN_ON(coremem > 100);
		*percent = coremem;
	} else {
		coremem = memparse(p, &p);
		*core = coremem >> 12;
		*percent = 0UL;
	}
	return 0;
}

__init int early_kernelcore(char *p)
{
	if (p && !strcmp(p, "mirror")) {
		mirrored_kernelcore = true;
		return 0;
	}
	return cmdline_parse_kernelcore(p);
}
early_param("kernelcore", early_kernelcore);

__init int early_movablecore(char *p)
{
	return cmdline_parse_movablecore(p);
}
early_param("movablecore", early_movablecore);

__init int cmdline_parse_movable_node(char *p)
{
	movable_node_enabled = true;
	return 0;
}
early_param("movable_node", cmdline_parse_movable_node);

__init int set_mminit_loglevel(char *str)
{
	return get_option(&str, &mminit_loglevel) ? 0 : -EINVAL;
}
early_param("mminit_loglevel", set_mminit_loglevel);

} // namespace

int cmdline_parse_kernelcore(char *p)
{
	return cmdline_parse_core(p, &required_kernelcore, &required_kernelcore_percent);
}

int cmdline_parse_movablecore(char *p)
{
	return cmdline_parse_core(p, &required_movablecore, &required_movablecore_percent);
}

void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		       unsigned long zone_end_pfn, meminit_context context, void *altmap,
		       int migratetype)
{
	unsigned long pfn, end_pfn = start_pfn + size;
	if (highest_memmap_pfn < end_pfn - 1)
		highest_memmap_pfn = end_pfn - 1;
	for (pfn = start_pfn; pfn < end_pfn;) {
		if (context == MEMINIT_EARLY && zone == ZONE_MOVABLE && mirrored_kernelcore) {
			// Mirrored memory belongs to a lower zone: skip it.
			bool skipped = false;
			for (memblock_region *r = memblock.memory.regions;
			     r < memblock.memory.regions + memblock.memory.cnt; r++) {
				unsigned long rs = PFN_DOWN(r->base), re = PFN_DOWN(r->base + r->size);
				if ((r->flags & MEMBLOCK_MIRROR) && pfn >= rs && pfn < re) {
					pfn = re;
					skipped = true;
					break;
				}
			}
			if (skipped)
				continue;
		}
		page *p = pfn_to_page(pfn);
		__init_single_page(p, pfn, zone);
		if (context == MEMINIT_HOTPLUG)
			p->flags |= 1UL << PG_reserved;
		if ((pfn & (pageblock_nr_pages - 1)) == 0)
			set_pageblock_migratetype(p, migratetype);
		pfn++;
	}
}

void free_area_init(unsigned long *max_zone_pfn)
{
	unsigned long start_pfn, end_pfn;
	int i, nid;

	memset(arch_zone_lowest_possible_pfn, 0, sizeof(arch_zone_lowest_possible_pfn));
	memset(arch_zone_highest_possible_pfn, 0, sizeof(arch_zone_highest_possible_pfn));

	start_pfn = find_min_pfn_with_active_regions();
	for (unsigned z = 0; z < MAX_NR_ZONES; z++) {
		if (z == ZONE_MOVABLE)
			continue;
		end_pfn = max(max_zone_pfn[z], start_pfn);
		arch_zone_lowest_possible_pfn[z] = start_pfn;
		arch_zone_highest_possible_pfn[z] = end_pfn;
		start_pfn = end_pfn;
	}

	memset(zone_movable_pfn, 0, sizeof(zone_movable_pfn));
	find_zone_movable_pfns_for_nodes();

	pr_info("Zone ranges:\n");
	for (unsigned z = 0; z < MAX_NR_ZONES; z++) {
		if (z == ZONE_MOVABLE)
			continue;
		pr_info("  %-8s ", zone_names[z]);
		if (arch_zone_lowest_possible_pfn[z] == arch_zone_highest_possible_pfn[z])
			pr_cont("empty\n");
		else
			pr_cont("[mem %#018llx-%#018llx]\n",
				(unsigned long long)arch_zone_lowest_possible_pfn[z] << 12,
				((unsigned long long)arch_zone_highest_possible_pfn[z] << 12) - 1);
	}

	pr_info("Movable zone start for each node\n");
	if (zone_movable_pfn[0])
		pr_info("  Node %d: %#018llx\n", 0, (unsigned long long)zone_movable_pfn[0] << 12);

	pr_info("Early memory node ranges\n");
	for_each_mem_pfn_range(i, NUMA_NO_NODE, &start_pfn, &end_pfn, &nid) {
		pr_info("  node %3d: [mem %#018llx-%#018llx]\n", nid,
			(unsigned long long)start_pfn << 12, ((unsigned long long)end_pfn << 12) - 1);
		subsection_map_init(start_pfn, end_pfn - start_pfn);
	}

	pglist_data *pgdat = NODE_DATA(0);
	get_pfn_range_for_nid(&start_pfn, &end_pfn);
	pgdat->node_id = 0;
	pgdat->node_start_pfn = start_pfn;
	spin_lock_init(&pgdat->node_size_lock);
	pr_info("Initmem setup node %d [mem %#018llx-%#018llx]\n", 0,
		(unsigned long long)start_pfn << 12,
		end_pfn ? ((unsigned long long)end_pfn << 12) - 1 : 0);
	calculate_node_totalpages(pgdat, start_pfn, end_pfn);
	free_area_init_core(pgdat);

	memmap_init();
}

void build_all_zonelists(pglist_data *)
{
	pglist_data *pgdat = NODE_DATA(0);
	zoneref *zr = pgdat->node_zonelists[0]._zonerefs;
	for (int j = MAX_NR_ZONES - 1; j >= 0; j--) {
		zone *z = pgdat->node_zones + j;
		if (!populated_zone(z))
			continue;
		zr->zone = z;
		zr->zone_idx = j;
		zr++;
	}
	zr->zone = nullptr;
	zr->zone_idx = 0;

	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		per_cpu_pages *pcp = per_cpu_ptr(&boot_pageset, cpu);
		memset(pcp, 0, sizeof(*pcp));
		for (int t = 0; t < NR_PCP_LISTS; t++)
			INIT_LIST_HEAD(&pcp->lists[t]);
		pcp->high = 0;
		pcp->batch = 1;
		memset(per_cpu_ptr(&boot_zonestats, cpu), 0, sizeof(per_cpu_zonestat));
	}

	if (mminit_loglevel >= 1) {
		for (int j = 0; j < (int)MAX_NR_ZONES; j++) {
			zone *z = pgdat->node_zones + j;
			if (!populated_zone(z))
				continue;
			printk(KERN_DEBUG "mminit::zonelist %s %d:%s = ", "general", 0, z->name);
			for (zoneref *e = pgdat->node_zonelists[0]._zonerefs; e->zone; e++)
				pr_cont("%d:%s ", 0, e->zone->name);
			pr_cont("\n");
		}
	}

	// Pages usable by user allocations above the high watermarks.
	unsigned long total = 0;
	for (zoneref *e = pgdat->node_zonelists[0]._zonerefs; e->zone; e++) {
		unsigned long managed = zone_managed_pages(e->zone);
		unsigned long high = e->zone->_watermark[WMARK_HIGH];
		if (managed > high)
			total += managed - high;
	}
	page_group_by_mobility_disabled = total < pageblock_nr_pages * MIGRATE_TYPES;
	pr_info("Built %u zonelists, mobility grouping %s.  Total pages: %ld\n", 1U,
		page_group_by_mobility_disabled ? "off" : "on", (long)total);
}

void mem_init_print_info(unsigned long codesize, unsigned long datasize, unsigned long rosize,
			 unsigned long initsize, unsigned long bss_size)
{
	pglist_data *pgdat = NODE_DATA(0);
	unsigned long physpages = pgdat->node_present_pages, cma = 0;
	for (unsigned i = 0; i < MAX_NR_ZONES; i++)
		cma += pgdat->node_zones[i].cma_pages;
	pr_info("Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, %luK init, "
		"%luK bss, %luK reserved, %luK cma-reserved)\n",
		nr_free_pages() << 2, physpages << 2, codesize >> 10, datasize >> 10, rosize >> 10,
		initsize >> 10, bss_size >> 10, (physpages - totalram_pages() - cma) << 2, cma << 2);
}

void mm_init_reset()
{
	memset(&contig_page_data, 0, sizeof(contig_page_data));
	nr_kernel_pages = nr_all_pages = 0;
	required_kernelcore = required_kernelcore_percent = 0;
	required_movablecore = required_movablecore_percent = 0;
	mirrored_kernelcore = movable_node_enabled = false;
	zone_movable_pfn[0] = 0;
	highest_memmap_pfn = 0;
	page_group_by_mobility_disabled = 0;
}

} // namespace zorka
