// Boot memory blocks: what physical memory exists and what of it is in
// use, before the page allocator. Two sorted arrays of ranges, "memory" and
// "reserved"; early allocations come from the gaps.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

enum memblock_flags : u32 {
	MEMBLOCK_NONE = 0x0,
	MEMBLOCK_HOTPLUG = 0x1,	// hot-removable
	MEMBLOCK_MIRROR = 0x2,	// mirrored memory
	MEMBLOCK_NOMAP = 0x4,	// not to be mapped in the linear map
};

struct memblock_region {
	phys_addr_t base;
	phys_addr_t size;
	memblock_flags flags;
};
static_assert(sizeof(memblock_region) == 24);

struct memblock_type {
	unsigned long cnt;	// an empty array holds one zero-size region
	unsigned long max;
	phys_addr_t total_size;
	memblock_region *regions;
	const char *name;
};

struct memblock_t {
	bool bottom_up;
	phys_addr_t current_limit;
	memblock_type memory;
	memblock_type reserved;
};

extern memblock_t memblock;
extern int memblock_debug_on;

constexpr unsigned long INIT_MEMBLOCK_REGIONS = 128;
constexpr unsigned long INIT_MEMBLOCK_RESERVED_REGIONS = 128 + 32 + 1;
constexpr phys_addr_t MEMBLOCK_ALLOC_ANYWHERE = ~(phys_addr_t)0;
// Upper limits meaning "whatever current_limit allows".
constexpr phys_addr_t MEMBLOCK_ALLOC_ACCESSIBLE = 0;
constexpr phys_addr_t MEMBLOCK_ALLOC_NOLEAKTRACE = 1;
constexpr int NUMA_NO_NODE = -1;
constexpr int MAX_NUMNODES = 1;
constexpr phys_addr_t SMP_CACHE_BYTES = 64;
constexpr phys_addr_t PHYS_ADDR_MAX = ~(phys_addr_t)0;

[[nodiscard]] int memblock_add(phys_addr_t base, phys_addr_t size);
[[nodiscard]] int memblock_add_node(phys_addr_t base, phys_addr_t size, int nid);
int memblock_remove(phys_addr_t base, phys_addr_t size);
int memblock_reserve(phys_addr_t base, phys_addr_t size);
int memblock_free(phys_addr_t base, phys_addr_t size);
void memblock_free_ptr(void *ptr, size_t size);

int memblock_setclr_flag(phys_addr_t base, phys_addr_t size, int set, int flag);
int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_clear_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_mark_mirror(phys_addr_t base, phys_addr_t size);
int memblock_mark_nomap(phys_addr_t base, phys_addr_t size);
int memblock_clear_nomap(phys_addr_t base, phys_addr_t size);

phys_addr_t memblock_phys_mem_size();
phys_addr_t memblock_reserved_size();
phys_addr_t memblock_start_of_DRAM();
phys_addr_t memblock_end_of_DRAM();
bool memblock_is_memory(phys_addr_t addr);
bool memblock_is_map_memory(phys_addr_t addr);
bool memblock_is_reserved(phys_addr_t addr);
bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size);
bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size);
bool memblock_overlaps_region(memblock_type *type, phys_addr_t base, phys_addr_t size);
int memblock_search_pfn_nid(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn);

// Free ranges (memory minus reserved), upwards or downwards. *idx starts at
// 0 (ULLONG_MAX for the downward walk) and is ULLONG_MAX when done.
void __next_mem_range(u64 *idx, int nid, memblock_flags flags, memblock_type *type_a,
		      memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end,
		      int *out_nid);
void __next_mem_range_rev(u64 *idx, int nid, memblock_flags flags, memblock_type *type_a,
			  memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end,
			  int *out_nid);
void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn,
			  unsigned long *out_end_pfn, int *out_nid);

phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				      phys_addr_t end);
phys_addr_t memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid);
phys_addr_t memblock_alloc_range_nid(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				     phys_addr_t end, int nid, bool exact_nid);
void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
			     phys_addr_t max_addr, int nid);
void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				 phys_addr_t max_addr, int nid);
void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				   phys_addr_t max_addr, int nid);

inline phys_addr_t memblock_phys_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_phys_alloc_range(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE);
}

// Zeroed memory through the linear map, or nullptr.
inline void *memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
}

void memblock_set_current_limit(phys_addr_t limit);
phys_addr_t memblock_get_current_limit();
void memblock_enforce_memory_limit(phys_addr_t limit);
void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size);
void memblock_mem_limit_remove_map(phys_addr_t limit);
void memblock_trim_memory(phys_addr_t align);
void memblock_allow_resize();
void memblock_dump_all();

// Walks: for_each_mem_range(i, &start, &end) over free memory...
#define for_each_free_mem_range(i, flags, p_start, p_end)				\
	for (i = 0, ::zorka::__next_mem_range(&i, ::zorka::NUMA_NO_NODE, flags,		\
		&::zorka::memblock.memory, &::zorka::memblock.reserved, p_start, p_end, nullptr); \
	     i != ~0ULL;								\
	     ::zorka::__next_mem_range(&i, ::zorka::NUMA_NO_NODE, flags,		\
		&::zorka::memblock.memory, &::zorka::memblock.reserved, p_start, p_end, nullptr))

// ...and over memory regions themselves (not minus reserved).
#define for_each_mem_range(i, p_start, p_end)						\
	for (i = 0, ::zorka::__next_mem_range(&i, ::zorka::NUMA_NO_NODE, ::zorka::MEMBLOCK_HOTPLUG, \
		&::zorka::memblock.memory, nullptr, p_start, p_end, nullptr);		\
	     i != ~0ULL;								\
	     ::zorka::__next_mem_range(&i, ::zorka::NUMA_NO_NODE, ::zorka::MEMBLOCK_HOTPLUG,	\
		&::zorka::memblock.memory, nullptr, p_start, p_end, nullptr))

#define for_each_mem_pfn_range(i, nid, p_start, p_end, p_nid)				\
	for (i = -1, ::zorka::__next_mem_pfn_range(&i, nid, p_start, p_end, p_nid);	\
	     i >= 0; ::zorka::__next_mem_pfn_range(&i, nid, p_start, p_end, p_nid))

#ifdef ZORKA_HOST
// Back to the boot state (static arrays, no resizing), for unit tests.
void memblock_host_reset();
// Where unit tests keep the memory that stands for RAM.
extern void *(*memblock_test_phys_to_virt)(phys_addr_t);
#endif

} // namespace zorka
