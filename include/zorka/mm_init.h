// Boot-time node and zone set-up.
//
// Least form until the page allocator arrives: the zone bounds are computed
// and reported; no zone or memory map is built yet.
#pragma once

#include <zorka/types.h>

namespace zorka {

enum zone_type : unsigned { ZONE_DMA32 = 0, ZONE_NORMAL = 1, ZONE_MOVABLE = 2, MAX_NR_ZONES = 3 };

extern const char *const zone_names[MAX_NR_ZONES];

// Zone i spans [max_zone_pfn[i - 1], max_zone_pfn[i]) clipped to memory.
struct zone_bounds {
	unsigned long start_pfn[MAX_NR_ZONES];
	unsigned long end_pfn[MAX_NR_ZONES];
};
zone_bounds compute_zone_bounds(const unsigned long *max_zone_pfn, unsigned long min_pfn);

void free_area_init(unsigned long *max_zone_pfn);

} // namespace zorka
