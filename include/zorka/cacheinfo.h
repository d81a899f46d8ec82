// The cache-description core: per-CPU cache levels and leaves.
//
// Least form: the per-CPU descriptions the architecture fills in. The sysfs
// files and the device-tree leaves come with the device model.
#pragma once

#include <zorka/types.h>

namespace zorka {

enum cache_type : u8 {
	CACHE_TYPE_NOCACHE = 0,
	CACHE_TYPE_INST = 1,
	CACHE_TYPE_DATA = 2,
	CACHE_TYPE_SEPARATE = 3,
	CACHE_TYPE_UNIFIED = 4,
};

struct cacheinfo {
	cache_type type;
	unsigned int level;	// 1-based
};

struct cpu_cacheinfo {
	cacheinfo *info_list;	// num_leaves entries
	unsigned int num_levels;
	unsigned int num_leaves;
};

cpu_cacheinfo *get_cpu_cacheinfo(unsigned int cpu);

// The coherency granule the firmware describes, 0 when it does not.
extern unsigned int coherency_max_size;

// Architecture hooks.
int init_cache_level(unsigned int cpu);
int populate_cache_leaves(unsigned int cpu);
int cache_line_size();

// The last cache level the device tree describes for the CPU (0: none).
int of_find_last_cache_level(unsigned int cpu);

} // namespace zorka
