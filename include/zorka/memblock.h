// Boot-time memory blocks: the physical memory the firmware describes and
// the ranges reserved in it, before the page allocator exists.
//
// First form until the boot-memory work lands: the two region tables are
// plain arrays without merging, `memblock_phys_alloc_range` carves blocks
// top-down from the recorded memory, and `memblock_alloc` (virtual, zeroed)
// comes from kmalloc. The reserved-memory and early-scan code is written
// against these calls.
#pragma once

#include <zorka/types.h>

namespace zorka {

constexpr int INIT_MEMBLOCK_REGIONS = 128;
constexpr phys_addr_t MEMBLOCK_ALLOC_ANYWHERE = ~(phys_addr_t)0;
constexpr phys_addr_t MEMBLOCK_ALLOC_ACCESSIBLE = 0;
constexpr int NUMA_NO_NODE = -1;

enum memblock_flags : unsigned {
	MEMBLOCK_NONE = 0x0,
	MEMBLOCK_HOTPLUG = 0x1,
	MEMBLOCK_MIRROR = 0x2,
	MEMBLOCK_NOMAP = 0x4,
};

struct memblock_region {
	phys_addr_t base;
	phys_addr_t size;
	unsigned flags;
};

struct memblock_type {
	unsigned long cnt;
	memblock_region regions[INIT_MEMBLOCK_REGIONS];
	const char *name;
};

struct memblock {
	memblock_type memory;
	memblock_type reserved;
};

extern struct memblock memblock;

[[nodiscard]] void *memblock_alloc(phys_addr_t size, phys_addr_t align);
[[nodiscard]] void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
					   phys_addr_t max_addr, int nid);
[[nodiscard]] phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align,
						    phys_addr_t start, phys_addr_t end);

int memblock_add(phys_addr_t base, phys_addr_t size);
int memblock_remove(phys_addr_t base, phys_addr_t size);
int memblock_reserve(phys_addr_t base, phys_addr_t size);
int memblock_free(phys_addr_t base, phys_addr_t size);
int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_mark_nomap(phys_addr_t base, phys_addr_t size);
int memblock_clear_nomap(phys_addr_t base, phys_addr_t size);
void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size);

bool memblock_overlaps_region(memblock_type *type, phys_addr_t base, phys_addr_t size);
bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size);

// Boot-loader initial RAM disk, published by the device-tree scan.

} // namespace zorka
