// Boot-time node and zone set-up: zone spans and holes, the Movable zone,
// the memory map's initial state and the zone fallback list.
#pragma once

#include <zorka/mmzone.h>
#include <zorka/types.h>

namespace zorka {

enum meminit_context { MEMINIT_EARLY, MEMINIT_HOTPLUG };

// Sizes and initialises the node, its zones and the memory map, given the
// highest pfn (exclusive) of each zone type.
void free_area_init(unsigned long *max_zone_pfn);
void build_all_zonelists(pglist_data *pgdat);
void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		       unsigned long zone_end_pfn, meminit_context context, void *altmap,
		       int migratetype);

// First form: the page allocator's CPU-hotplug callbacks come with it.
inline void page_alloc_init() {}
// Hands free boot memory to the page allocator and sets up its per-CPU lists.
void mm_init();

// Boot state, kept for the page allocator's start and for tests.
extern unsigned long nr_kernel_pages, nr_all_pages;
extern unsigned long required_kernelcore, required_kernelcore_percent;
extern unsigned long required_movablecore, required_movablecore_percent;
extern bool mirrored_kernelcore, movable_node_enabled;
extern unsigned long zone_movable_pfn[1];
extern int mminit_loglevel;
[[nodiscard]] int cmdline_parse_kernelcore(char *p);
[[nodiscard]] int cmdline_parse_movablecore(char *p);
// Back to the state before free_area_init (host tests).
void mm_init_reset();

} // namespace zorka
