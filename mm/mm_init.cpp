// Boot-time zone bounds and their report (least form: no zones are built).
#include <zorka/memblock.h>
#include <zorka/mm_init.h>
#include <zorka/printk.h>

namespace zorka {

constexpr const char *const zone_names[MAX_NR_ZONES] = {"DMA32", "Normal", "Movable"};

zone_bounds compute_zone_bounds(const unsigned long *max_zone_pfn, unsigned long min_pfn)
{
	zone_bounds b = {};
	unsigned long start = min_pfn;
	for (unsigned i = 0; i < ZONE_MOVABLE; i++) {
		unsigned long end = max_zone_pfn[i] > start ? max_zone_pfn[i] : start;
		b.start_pfn[i] = start;
		b.end_pfn[i] = end;
		start = end;
	}
	return b;
}

void free_area_init(unsigned long *max_zone_pfn)
{
	unsigned long min_pfn = memblock_start_of_DRAM() >> 12;
	zone_bounds b = compute_zone_bounds(max_zone_pfn, min_pfn);

	pr_info("Zone ranges:\n");
	for (unsigned i = 0; i < ZONE_MOVABLE; i++) {
		if (b.start_pfn[i] == b.end_pfn[i])
			pr_info("  %-8s empty\n", zone_names[i]);
		else
			pr_info("  %-8s [mem %#018llx-%#018llx]\n", zone_names[i],
				(unsigned long long)b.start_pfn[i] << 12,
				((unsigned long long)b.end_pfn[i] << 12) - 1);
	}
	pr_info("Movable zone start for each node\n");
	pr_info("Early memory node ranges\n");
	unsigned long start_pfn, end_pfn, first = 0, last = 0;
	int i, nid;
	for_each_mem_pfn_range(i, NUMA_NO_NODE, &start_pfn, &end_pfn, &nid) {
		pr_info("  node %3d: [mem %#018llx-%#018llx]\n", nid,
			(unsigned long long)start_pfn << 12, ((unsigned long long)end_pfn << 12) - 1);
		if (!last)
			first = start_pfn;
		last = end_pfn;
	}
	if (last)
		pr_info("Initmem setup node %d [mem %#018llx-%#018llx]\n", 0,
			(unsigned long long)first << 12, ((unsigned long long)last << 12) - 1);
}

} // namespace zorka
