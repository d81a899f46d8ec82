// The per-CPU first chunk: the layout of the units that hold each CPU's copy
// of the static per-CPU section, reserved space for modules and the first
// dynamic space. Built once at boot from boot memory and used through the
// linear map ("embedding").
#pragma once

#include <zorka/config.h>
#include <zorka/types.h>

namespace zorka {

constexpr size_t PCPU_MIN_UNIT_SIZE = 32 << 10;
constexpr size_t PERCPU_DYNAMIC_EARLY_SIZE = 12 << 10;
constexpr size_t PCPU_MIN_ALLOC_SIZE = 4;
constexpr size_t PERCPU_MODULE_RESERVE = 8 << 10;
constexpr size_t PERCPU_DYNAMIC_RESERVE = 28 << 10;
constexpr int LOCAL_DISTANCE = 10;
// A cpu_map entry of a unit no CPU uses.
constexpr unsigned int PCPU_UNIT_UNUSED = NR_CPUS;

struct pcpu_group_info {
	int nr_units;
	unsigned long base_offset;
	unsigned int *cpu_map;
};

struct pcpu_alloc_info {
	size_t static_size;
	size_t reserved_size;
	size_t dyn_size;
	size_t unit_size;
	size_t atom_size;
	size_t alloc_size;
	size_t __ai_size;
	int nr_groups;
	pcpu_group_info groups[];
};

using pcpu_fc_cpu_distance_fn_t = int (*)(unsigned int from, unsigned int to);
using pcpu_fc_alloc_fn_t = void *(*)(unsigned int cpu, size_t size, size_t align);
using pcpu_fc_free_fn_t = void (*)(void *ptr, size_t size);

pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units);
void pcpu_free_alloc_info(pcpu_alloc_info *ai);
pcpu_alloc_info *pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size, size_t atom_size,
				       pcpu_fc_cpu_distance_fn_t cpu_distance_fn);
[[nodiscard]] int pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
					 pcpu_fc_cpu_distance_fn_t cpu_distance_fn,
					 pcpu_fc_alloc_fn_t alloc_fn, pcpu_fc_free_fn_t free_fn);
void pcpu_setup_first_chunk(const pcpu_alloc_info *ai, void *base_addr);
void pcpu_dump_alloc_info(const char *lvl, const pcpu_alloc_info *ai);
void *pcpu_dfl_fc_alloc(unsigned int cpu, size_t size, size_t align);
void pcpu_dfl_fc_free(void *ptr, size_t size);

// The static per-CPU section: the image's, or a test's buffer on the host.
extern char *pcpu_static_start;
extern size_t pcpu_static_size;

// The geometry the per-CPU allocator works from.
extern void *pcpu_base_addr;
extern int pcpu_unit_pages;
extern int pcpu_unit_size;
extern int pcpu_atom_size;
extern int pcpu_nr_units;
extern int pcpu_nr_groups;
extern const unsigned long *pcpu_group_offsets;
extern const size_t *pcpu_group_sizes;
extern const int *pcpu_unit_map;
extern const unsigned long *pcpu_unit_offsets;
extern unsigned int pcpu_low_unit_cpu, pcpu_high_unit_cpu;
extern int pcpu_nr_populated;
// The reserved area (module data) and the first dynamic area, as offsets
// from a unit's start; the allocator's chunks are laid over them.
extern size_t pcpu_reserved_offset, pcpu_reserved_size;
extern size_t pcpu_first_dyn_offset, pcpu_first_dyn_size;

} // namespace zorka
