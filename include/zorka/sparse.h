// Sparse memory sections and the virtual memory map.
//
// Memory is described in 128 MiB sections (64 subsections of 2 MiB); the
// page descriptors of all of them sit in one virtually contiguous array,
// backed only where sections are present.
#pragma once

#include <zorka/mm_types.h>
#include <zorka/types.h>

namespace zorka {

constexpr unsigned int SECTION_SIZE_BITS = 27;
constexpr unsigned int PFN_SECTION_SHIFT = SECTION_SIZE_BITS - 12;
constexpr unsigned long PAGES_PER_SECTION = 1UL << PFN_SECTION_SHIFT;
constexpr unsigned long PAGE_SECTION_MASK = ~(PAGES_PER_SECTION - 1);
constexpr unsigned int SUBSECTION_SHIFT = 21;
constexpr unsigned long PAGES_PER_SUBSECTION = 1UL << (SUBSECTION_SHIFT - 12);
constexpr unsigned long PAGE_SUBSECTION_MASK = ~(PAGES_PER_SUBSECTION - 1);
constexpr unsigned int SUBSECTIONS_PER_SECTION = 1U << (SECTION_SIZE_BITS - SUBSECTION_SHIFT);
constexpr unsigned int MAX_PHYSMEM_BITS = 48;
constexpr unsigned long NR_MEM_SECTIONS = 1UL << (MAX_PHYSMEM_BITS - SECTION_SIZE_BITS);
constexpr unsigned long SECTIONS_PER_ROOT = 4096 / 32;
constexpr unsigned long NR_SECTION_ROOTS = NR_MEM_SECTIONS / SECTIONS_PER_ROOT;
constexpr unsigned long PFN_MAX = 1UL << (MAX_PHYSMEM_BITS - 12);
static_assert(SUBSECTIONS_PER_SECTION == 64 && NR_SECTION_ROOTS == 16384);
// A section's descriptors fill exactly one 2 MiB block of the map.
static_assert(PAGES_PER_SECTION * sizeof(page) == (2UL << 20));

// Flag bits below the encoded map pointer.
constexpr unsigned long SECTION_MARKED_PRESENT = 1UL << 0;
constexpr unsigned long SECTION_HAS_MEM_MAP = 1UL << 1;
constexpr unsigned long SECTION_IS_ONLINE = 1UL << 2;
constexpr unsigned long SECTION_IS_EARLY = 1UL << 3;
constexpr unsigned long SECTION_MAP_LAST_BIT = 1UL << 5;
constexpr unsigned long SECTION_MAP_MASK = ~(SECTION_MAP_LAST_BIT - 1);

constexpr unsigned int NR_PAGEBLOCK_WORDS = 2;
struct mem_section_usage {
	unsigned long subsection_map[1];
	unsigned long pageblock_flags[NR_PAGEBLOCK_WORDS];
};
static_assert(sizeof(mem_section_usage) == 24);

struct mem_section {
	unsigned long section_mem_map;
	mem_section_usage *usage;
	void *page_ext;
	unsigned long pad;
};
static_assert(sizeof(mem_section) == 32);

extern mem_section **mem_section_roots;
extern unsigned long __highest_present_section_nr;

// Start of the virtual memory map as indexed by pfn: the descriptor of pfn p
// is at vmemmap + p. The architecture sets it (host tests point it at a
// buffer of their own).
extern page *vmemmap;

inline page *pfn_to_page(unsigned long pfn)
{
	return (page *)((unsigned long)vmemmap + pfn * sizeof(page));
}
inline unsigned long page_to_pfn(const page *p)
{
	return ((unsigned long)p - (unsigned long)vmemmap) / sizeof(page);
}

constexpr unsigned long pfn_to_section_nr(unsigned long pfn) { return pfn >> PFN_SECTION_SHIFT; }
constexpr unsigned long section_nr_to_pfn(unsigned long sec) { return sec << PFN_SECTION_SHIFT; }
constexpr unsigned int subsection_map_index(unsigned long pfn)
{
	return (unsigned int)((pfn & ~PAGE_SECTION_MASK) / PAGES_PER_SUBSECTION);
}

inline mem_section *__nr_to_section(unsigned long nr)
{
	if (nr >= NR_MEM_SECTIONS || !mem_section_roots || !mem_section_roots[nr / SECTIONS_PER_ROOT])
		return nullptr;
	return &mem_section_roots[nr / SECTIONS_PER_ROOT][nr % SECTIONS_PER_ROOT];
}
inline mem_section *__pfn_to_section(unsigned long pfn) { return __nr_to_section(pfn_to_section_nr(pfn)); }
inline bool present_section(const mem_section *s) { return s && (s->section_mem_map & SECTION_MARKED_PRESENT); }
inline bool valid_section(const mem_section *s) { return s && (s->section_mem_map & SECTION_HAS_MEM_MAP); }
inline bool early_section(const mem_section *s) { return s && (s->section_mem_map & SECTION_IS_EARLY); }
inline bool online_section(const mem_section *s) { return s && (s->section_mem_map & SECTION_IS_ONLINE); }
inline page *__section_mem_map_addr(const mem_section *s)
{
	return (page *)(s->section_mem_map & SECTION_MAP_MASK);
}

// Whether pfn has a descriptor: its section has a map, and the section is a
// boot one (valid over its whole span) or the pfn's subsection is active.
bool pfn_valid(unsigned long pfn);

void memory_present(int nid, unsigned long start, unsigned long end);
void sparse_init();
void subsection_map_init(unsigned long pfn, unsigned long nr_pages);
page *__populate_section_memmap(unsigned long pfn, unsigned long nr_pages, int nid);
// Memory for the map: from the boot buffer while it lasts, else boot memory.
void *vmemmap_alloc_block_buf(unsigned long size, int node);
void *vmemmap_alloc_block(unsigned long size, int node);

// The architecture backs [start, end) of the map (virtual addresses).
[[nodiscard]] int vmemmap_populate(unsigned long start, unsigned long end, int node);

} // namespace zorka
