// Dynamic per-CPU areas.
//
// First form of the per-CPU allocator: areas are carved first-fit out of
// the first chunk's dynamic area, so a dynamic area is addressed exactly as
// a static per-CPU variable is (<zorka/percpu-defs.h>): the returned
// address plus __per_cpu_offset[cpu] is that CPU's copy. No further chunks
// are made: when the dynamic area is full, allocation fails. The returned
// address itself is never dereferenced, only offset.
#pragma once

#include <zorka/compiler.h>
#include <zorka/gfp.h>
#include <zorka/percpu-defs.h>
#include <zorka/types.h>

#define __percpu

namespace zorka {

// Zeroed on every possible CPU; nullptr when the size or alignment cannot
// be served, the first chunk is not set up yet, or the area is full.
[[nodiscard]] void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
[[nodiscard]] void *__alloc_percpu(size_t size, size_t align);
void free_percpu(void *ptr);

// Bytes of the first chunk's dynamic area not handed out.
size_t pcpu_dyn_free_bytes();

#define alloc_percpu_gfp(type, gfp) \
	((type *)::zorka::__alloc_percpu_gfp(sizeof(type), alignof(type), gfp))
#define alloc_percpu(type) ((type *)::zorka::__alloc_percpu(sizeof(type), alignof(type)))

} // namespace zorka
