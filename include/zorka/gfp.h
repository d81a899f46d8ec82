// Allocation flags (the page allocator's work refines these).
#pragma once

#include <zorka/types.h>

namespace zorka {

using gfp_t = unsigned int;

constexpr gfp_t __GFP_HIGH = 0x20;
constexpr gfp_t __GFP_IO = 0x40;
constexpr gfp_t __GFP_FS = 0x80;
constexpr gfp_t __GFP_ZERO = 0x100;
constexpr gfp_t __GFP_DIRECT_RECLAIM = 0x400;
constexpr gfp_t __GFP_KSWAPD_RECLAIM = 0x800;
constexpr gfp_t __GFP_NOWARN = 0x2000;
constexpr gfp_t __GFP_ACCOUNT = 0x400000;
constexpr gfp_t __GFP_RECLAIM = __GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM;

constexpr gfp_t GFP_ATOMIC = __GFP_HIGH | __GFP_KSWAPD_RECLAIM;
constexpr gfp_t GFP_KERNEL = __GFP_RECLAIM | __GFP_IO | __GFP_FS;
constexpr gfp_t GFP_NOWAIT = __GFP_KSWAPD_RECLAIM;

// The allocation may sleep to reclaim memory.
inline bool gfpflags_allow_blocking(gfp_t gfp) { return gfp & __GFP_DIRECT_RECLAIM; }

} // namespace zorka

namespace zorka {

// Whole pages, by linear address (first form: from kmalloc).
[[nodiscard]] unsigned long __get_free_pages(gfp_t gfp, unsigned int order);
[[nodiscard]] inline unsigned long __get_free_page(gfp_t gfp) { return __get_free_pages(gfp, 0); }
[[nodiscard]] inline unsigned long get_zeroed_page(gfp_t gfp) { return __get_free_pages(gfp | __GFP_ZERO, 0); }
void free_pages(unsigned long addr, unsigned int order);
inline void free_page(unsigned long addr) { free_pages(addr, 0); }

} // namespace zorka
