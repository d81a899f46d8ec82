// Kernel object allocation.
//
// First form until the memory work brings the page and slab allocators:
// caches are thin wrappers over kmalloc (mm/slab_common.cpp), and kmalloc
// comes from a fixed boot arena in the kernel (mm/kmalloc_arena.cpp) or
// from the host heap in host tests. Power-of-two sizes up to a page are
// naturally aligned, as the real allocator's are.
#pragma once

#include <zorka/gfp.h>
#include <zorka/types.h>

namespace zorka {

using slab_flags_t = unsigned int;

constexpr slab_flags_t SLAB_HWCACHE_ALIGN = 0x00002000;
constexpr slab_flags_t SLAB_RECLAIM_ACCOUNT = 0x00020000;
constexpr slab_flags_t SLAB_PANIC = 0x00040000;
constexpr slab_flags_t SLAB_TYPESAFE_BY_RCU = 0x00080000;
constexpr slab_flags_t SLAB_ACCOUNT = 0x04000000;

constexpr unsigned int ARCH_KMALLOC_MINALIGN = 8;
constexpr unsigned int L1_CACHE_BYTES = 64;

struct kmem_cache;

[[nodiscard]] void *kmalloc(size_t size, gfp_t flags);
void kfree(const void *p);

[[nodiscard]] inline void *kzalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags | __GFP_ZERO);
}

[[nodiscard]] inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kmalloc(bytes, flags);
}

[[nodiscard]] inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	return kmalloc_array(n, size, flags | __GFP_ZERO);
}

[[nodiscard]] char *kstrdup(const char *s, gfp_t gfp);
[[nodiscard]] char *kstrndup(const char *s, size_t max, gfp_t gfp);
// The string itself when it is in the image's read-only data, else a copy;
// kfree_const frees only copies.
[[nodiscard]] const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *p);
[[nodiscard]] void *kmemdup(const void *src, size_t len, gfp_t gfp);

[[nodiscard]] inline void *kvmalloc(size_t size, gfp_t flags) { return kmalloc(size, flags); }
[[nodiscard]] inline void *kvzalloc(size_t size, gfp_t flags) { return kzalloc(size, flags); }
inline void kvfree(const void *p) { kfree(p); }

[[nodiscard]] kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
					    slab_flags_t flags, void (*ctor)(void *));
[[nodiscard]] kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size,
						     unsigned int align, slab_flags_t flags,
						     unsigned int useroffset, unsigned int usersize,
						     void (*ctor)(void *));
void kmem_cache_destroy(kmem_cache *s);
[[nodiscard]] void *kmem_cache_alloc(kmem_cache *s, gfp_t flags);
[[nodiscard]] inline void *kmem_cache_zalloc(kmem_cache *s, gfp_t flags)
{
	return kmem_cache_alloc(s, flags | __GFP_ZERO);
}
void kmem_cache_free(kmem_cache *s, void *p);

} // namespace zorka
