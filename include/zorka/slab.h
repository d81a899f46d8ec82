// Kernel object allocation.
//
// First form: declarations only; the allocators come with the memory work
// (host tests get them from the host heap).
#pragma once

#include <zorka/gfp.h>
#include <zorka/types.h>

namespace zorka {

[[nodiscard]] void *kmalloc(size_t size, gfp_t flags);
void kfree(const void *p);

[[nodiscard]] inline void *kzalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags | __GFP_ZERO);
}

} // namespace zorka
