// Dynamic per-CPU areas.
//
// An allocation gives every possible CPU its own zeroed copy, all at the
// same offset of each CPU's unit, so a dynamic area is addressed exactly as
// a static per-CPU variable is (<zorka/percpu-defs.h>): the returned
// address plus __per_cpu_offset[cpu] is that CPU's copy. The returned
// address itself is never dereferenced, only offset. Areas come from the
// first chunk (boot memory) and, when it is full, from further chunks in
// the vmalloc range whose pages are populated on demand (mm/percpu.cpp).
#pragma once

#include <zorka/compiler.h>
#include <zorka/gfp.h>
#include <zorka/percpu-defs.h>
#include <zorka/types.h>

#define __percpu

namespace zorka {

// Zeroed on every possible CPU; nullptr when the size (at most 32 KiB) or
// alignment (a power of two up to 4096) cannot be served or memory runs
// out. Without every GFP_KERNEL bit the request is atomic: it never sleeps
// and takes only populated pages.
[[nodiscard]] void *pcpu_alloc(size_t size, size_t align, bool reserved, gfp_t gfp);
[[nodiscard]] void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
[[nodiscard]] void *__alloc_percpu(size_t size, size_t align);
// From the reserved chunk (module per-CPU data).
[[nodiscard]] void *__alloc_reserved_percpu(size_t size, size_t align);
void free_percpu(void *ptr);

// Bytes of the first chunk's dynamic area not handed out.
size_t pcpu_dyn_free_bytes();
// Populated per-CPU pages over all units.
unsigned long pcpu_nr_pages();
bool is_kernel_percpu_address(unsigned long addr);
bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr);
phys_addr_t per_cpu_ptr_to_phys(void *addr);

// Builds the first chunk over [base + static, base + static + dyn) (and the
// reserved chunk before it) once the unit geometry is set.
void pcpu_setup_chunks(void *base_addr, size_t static_size, size_t reserved_size, size_t dyn_size);

#define alloc_percpu_gfp(type, gfp) \
	((type *)::zorka::__alloc_percpu_gfp(sizeof(type), alignof(type), gfp))
#define alloc_percpu(type) ((type *)::zorka::__alloc_percpu(sizeof(type), alignof(type)))

} // namespace zorka
