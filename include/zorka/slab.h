// Kernel object allocation: slab caches and kmalloc.
//
// kmalloc serves requests up to 8192 bytes from its size classes (128 bytes
// the smallest, every object at least 128-byte aligned) and larger ones from
// the page allocator; a zero-size request returns ZERO_SIZE_PTR (16), which
// kfree accepts. Objects are zeroed on allocation unless "init_on_alloc=0".
// In host tests kmalloc and the caches come from the host heap (the test
// platform), so that the sanitizers see every object.
#pragma once

#include <zorka/gfp.h>
#include <zorka/types.h>

#ifndef _RET_IP_
#define _RET_IP_ ((unsigned long)__builtin_return_address(0))
#endif

namespace zorka {

using slab_flags_t = unsigned int;

constexpr slab_flags_t SLAB_SANITY_CHECKS = 0x00000100;
constexpr slab_flags_t SLAB_RED_ZONE = 0x00000400;
constexpr slab_flags_t SLAB_POISON = 0x00000800;
constexpr slab_flags_t SLAB_HWCACHE_ALIGN = 0x00002000;
constexpr slab_flags_t SLAB_DMA_ZONE = 0x00004000;
constexpr slab_flags_t SLAB_DMA32_ZONE = 0x00008000;
constexpr slab_flags_t SLAB_STORE_USER = 0x00010000;
constexpr slab_flags_t SLAB_RECLAIM_ACCOUNT = 0x00020000;
constexpr slab_flags_t SLAB_PANIC_ON_FAIL = 0x00040000;
constexpr slab_flags_t SLAB_DESTROY_BY_RCU = 0x00080000;
constexpr slab_flags_t SLAB_SPREAD_HINT = 0x00100000;
constexpr slab_flags_t SLAB_TRACE = 0x00200000;
constexpr slab_flags_t SLAB_NO_LEAK_TRACE = 0x00800000;
constexpr slab_flags_t SLAB_MEMCG_CHARGE = 0x04000000;
constexpr slab_flags_t SLAB_TAG_CHECKED = 0x08000000;
constexpr slab_flags_t SLAB_CMPXCHG_DOUBLE = 0x40000000;
constexpr slab_flags_t SLAB_OBJECT_POISON = 0x80000000;
// Older spellings used by callers.
constexpr slab_flags_t SLAB_PANIC = SLAB_PANIC_ON_FAIL;
constexpr slab_flags_t SLAB_TYPESAFE_BY_RCU = SLAB_DESTROY_BY_RCU;
constexpr slab_flags_t SLAB_ACCOUNT = SLAB_MEMCG_CHARGE;

constexpr unsigned int ARCH_KMALLOC_MINALIGN = 128;
constexpr unsigned int ARCH_SLAB_MINALIGN = 16;
constexpr unsigned int L1_CACHE_BYTES = 64;

// What a zero-size kmalloc returns; any value up to it counts as "none".
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_LENGTH_PTR ZERO_SIZE_PTR
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

struct kmem_cache;

[[nodiscard]] void *__kmalloc(size_t size, gfp_t flags);
[[nodiscard]] void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller);
[[nodiscard]] inline void *kmalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags); }
[[nodiscard]] inline void *kmalloc_node(size_t size, gfp_t flags, int) { return __kmalloc(size, flags); }
void kfree(const void *p);
void kfree_sensitive(const void *p);
[[nodiscard]] void *krealloc(const void *p, size_t new_size, gfp_t flags);
size_t ksize(const void *p);
bool slab_is_available();
void kmem_cache_init();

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
[[nodiscard]] char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);

template <typename T> class user_ptr;
// Copies of user memory in fresh kmalloc (vmemdup_user: kvmalloc) memory,
// or an error pointer: -ENOMEM, or -EFAULT when the copy falls short.
// strndup_user takes a string of at most n bytes with its terminator
// (-EINVAL when longer).
[[nodiscard]] void *memdup_user(user_ptr<const void> src, size_t len);
[[nodiscard]] void *vmemdup_user(user_ptr<const void> src, size_t len);
[[nodiscard]] char *memdup_user_nul(user_ptr<const void> src, size_t len);
[[nodiscard]] char *strndup_user(user_ptr<const char> s, long n);

// kmalloc, falling back to vmalloc for large blocks once vmalloc exists;
// kvfree frees either.
[[nodiscard]] void *kvmalloc_node(size_t size, gfp_t flags, int node);
[[nodiscard]] inline void *kvmalloc(size_t size, gfp_t flags) { return kvmalloc_node(size, flags, -1); }
[[nodiscard]] inline void *kvzalloc(size_t size, gfp_t flags) { return kvmalloc(size, flags | __GFP_ZERO); }
void kvfree(const void *p);

[[nodiscard]] kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
					    slab_flags_t flags, void (*ctor)(void *));
[[nodiscard]] kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size,
						     unsigned int align, slab_flags_t flags,
						     unsigned int useroffset, unsigned int usersize,
						     void (*ctor)(void *));
void kmem_cache_destroy(kmem_cache *s);
// 1 when slabs remain after shrinking.
int kmem_cache_shrink(kmem_cache *s);
[[nodiscard]] void *kmem_cache_alloc(kmem_cache *s, gfp_t flags);
[[nodiscard]] inline void *kmem_cache_zalloc(kmem_cache *s, gfp_t flags)
{
	return kmem_cache_alloc(s, flags | __GFP_ZERO);
}
void kmem_cache_free(kmem_cache *s, void *p);
// count with every slot filled, or 0 with nothing allocated.
[[nodiscard]] int kmem_cache_alloc_bulk(kmem_cache *s, gfp_t flags, size_t count, void **p);
// s may be NULL for kmalloc objects; NULL entries are skipped.
void kmem_cache_free_bulk(kmem_cache *s, size_t count, void **p);

// Whether a pointer lies in a slab; a description of it on the log line.
bool kmem_valid_obj(const void *object);
void kmem_dump_obj(const void *object);
// Continues the log line with what the pointer is.
void mem_dump_obj(void *object);

} // namespace zorka
