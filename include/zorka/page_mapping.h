// How a page is mapped, and small memory helpers beside the allocators.
#pragma once

#include <zorka/gfp.h>
#include <zorka/mmzone.h>
#include <zorka/types.h>

namespace zorka {

struct anon_vma;

constexpr unsigned long PAGE_MAPPING_ANON = 0x1;
constexpr unsigned long PAGE_MAPPING_MOVABLE = 0x2;
constexpr unsigned long PAGE_MAPPING_FLAGS = PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE;
// On the first tail page of a huge page: also mapped by page table entries.
constexpr unsigned int PG_double_map = 6;

void *page_rmapping(const page *p);
bool page_mapped(const page *p);
anon_vma *page_anon_vma(const page *p);
int __page_mapcount(const page *p);
void copy_huge_page(page *dst, page *src);

// Zeroes `len` bytes, then frees as kvfree does; NULL and the zero-size
// value (addresses of 16 or less) are left alone.
void kvfree_sensitive(const void *addr, size_t len);
// Grows a kmalloc/vmalloc buffer; the old one stays valid on failure.
[[nodiscard]] void *kvrealloc(const void *p, size_t oldsize, size_t newsize, gfp_t flags);

pglist_data *first_online_pgdat();
pglist_data *next_online_pgdat(pglist_data *pgdat);
zone *next_zone(zone *z);
zoneref *__next_zones_zonelist(zoneref *z, int highest_zoneidx, nodemask_t *nodes);

} // namespace zorka
