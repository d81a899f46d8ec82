// Pages: descriptors, their addresses and references.
//
// Descriptors live in the memory map (see sparse.h); a page's address is
// its linear-map address. Blocks come from the buddy allocator (gfp.h); in
// host tests its zone lies over a low window of host memory standing for the
// linear map (see tests/host/pages.cpp).
#pragma once

#include <asm/page-def.h>
#include <zorka/atomic.h>
#include <zorka/bitops.h>
#include <zorka/bug.h>
#include <zorka/gfp.h>
#include <zorka/mm_types.h>
#include <zorka/mmzone.h>
#include <zorka/sparse.h>
#ifndef ZORKA_HOST
#include <asm/memory.h>

extern "C" char _text[], _end[];
#endif

namespace zorka {

constexpr unsigned int HPAGE_PMD_ORDER = 9;
constexpr unsigned int HPAGE_PMD_NR = 1U << HPAGE_PMD_ORDER;

#ifdef ZORKA_HOST
// The host tests' stand-in for the linear map: [host_lm_virt, +host_lm_size)
// maps physical addresses from host_lm_phys (set by the test platform when
// it sets up its zone).
extern unsigned long host_lm_virt, host_lm_size;
extern phys_addr_t host_lm_phys;
inline phys_addr_t virt_to_phys(const void *addr) { return (unsigned long)addr - host_lm_virt + host_lm_phys; }
inline void *phys_to_virt(phys_addr_t pa) { return (void *)(pa - host_lm_phys + host_lm_virt); }
// Whether addr is in the linear map (or the image) and its frame has a descriptor.
inline bool virt_addr_valid(const void *addr) { return (unsigned long)addr - host_lm_virt < host_lm_size; }
#else
inline phys_addr_t virt_to_phys(const void *addr) { return __pa((u64)addr); }
inline void *phys_to_virt(phys_addr_t pa) { return __va(pa); }
// Whether addr is in the linear map (or the image) and its frame has a descriptor.
inline bool virt_addr_valid(const void *addr)
{
	u64 va = (u64)addr;
	bool image = va >= (u64)_text && va < (u64)_end;
	return (__is_lm_address(va) || image) && pfn_valid(__pa(va) >> PAGE_SHIFT);
}
#endif

inline unsigned long virt_to_pfn(const void *addr) { return virt_to_phys(addr) >> PAGE_SHIFT; }
inline void *lowmem_page_address(const page *p) { return page_address(p); }
// The memory map is virtually contiguous.
template <typename T> inline T *nth_page(T *p, unsigned long n) { return p + n; }
inline unsigned long offset_in_page(const void *p) { return (unsigned long)p & (PAGE_SIZE - 1); }

// Compound blocks: the head carries PG_head, every tail links to it with
// bit 0 set, the first tail holds the order.
inline bool PageTail(const page *p) { return READ_ONCE(p->compound_head) & 1; }
inline bool PageCompound(const page *p) { return PageHead(p) || PageTail(p); }
inline page *compound_head(const page *p)
{
	unsigned long head = READ_ONCE(p->compound_head);
	return (page *)(head & 1 ? head - 1 : (unsigned long)p);
}
inline unsigned int compound_order(const page *p) { return PageHead(p) ? p[1].compound_order : 0; }
inline unsigned long compound_nr(const page *p) { return 1UL << compound_order(p); }
inline size_t page_size(const page *p) { return PAGE_SIZE << compound_order(p); }
inline unsigned long thp_nr_pages(const page *p) { return compound_nr(p); }

inline int page_ref_count(const page *p) { return atomic_read(&p->_refcount); }
inline int page_count(const page *p) { return page_ref_count(compound_head(p)); }
inline void set_page_count(page *p, int v) { atomic_set(&p->_refcount, v); }

inline void get_page(page *p)
{
	p = compound_head(p);
	WARN_ON(page_ref_count(p) <= 0);
	atomic_inc(&p->_refcount);
}

// Drops one reference; the last returns the whole block to the allocator
// (__free_pages drops the reference itself).
inline void put_page(page *p)
{
	p = compound_head(p);
	__free_pages(p, compound_order(p));
}

// The CPU wrote into the page through its linear address: the data cache
// is no longer known to be clean towards instruction fetch.
inline void flush_dcache_page(page *p)
{
	if (test_bit(PG_arch_1, &p->flags))
		clear_bit(PG_arch_1, &p->flags);
}

// Pinning user pages. Least form until user address spaces exist: a user
// address that the linear map covers stands for itself (only host tests,
// whose stand-in linear map lies low, have such addresses).
constexpr unsigned int FOLL_WRITE = 0x01;
constexpr unsigned int FOLL_NOFAULT = 0x80000;
[[nodiscard]] int internal_get_user_pages_fast(unsigned long start, unsigned long nr_pages,
					       unsigned int gup_flags, page **pages);
[[nodiscard]] size_t fault_in_readable(unsigned long uaddr, size_t size);
[[nodiscard]] size_t fault_in_safe_writeable(unsigned long uaddr, size_t size);

} // namespace zorka
