// kmalloc, kfree and object caches from the host heap, for the test and
// benchmark platforms, so that the sanitizers see every object.
// Power-of-two sizes up to a page are naturally aligned, as in the kernel;
// a platform may make requests fail through host_kmalloc_fails.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "host_undef.h"

#include <zorka/slab.h>

namespace zorka_test {
// In platform.cpp, so that a test linking the kernel's own allocator
// does not pull this file in.
extern bool (*host_kmalloc_fails)(zorka::gfp_t flags);
}

namespace zorka {

void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long)
{
	if (zorka_test::host_kmalloc_fails && zorka_test::host_kmalloc_fails(flags))
		return nullptr;
	if (!size)
		return ZERO_SIZE_PTR;
	size_t align = 16;
	while (align < size && align < 4096)
		align <<= 1;
	size_t bytes = (size + align - 1) & ~(align - 1);
	void *p = ::aligned_alloc(align, bytes);
	if (p && (flags & __GFP_ZERO))
		::memset(p, 0, size);
	return p;
}

void *__kmalloc(size_t size, gfp_t flags)
{
	return __kmalloc_track_caller(size, flags, 0);
}

void kfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	::free(const_cast<void *>(p));
}

size_t ksize(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return 0;
	return ::malloc_usable_size(const_cast<void *>(p));
}

void kfree_sensitive(const void *p)
{
	size_t n = ksize(p);
	if (n)
		::memset(const_cast<void *>(p), 0, n);
	kfree(p);
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (!new_size) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	size_t old = ksize(p);
	if (old >= new_size)
		return const_cast<void *>(p);
	void *n = __kmalloc(new_size, flags);
	if (n && old)
		::memcpy(n, p, old);
	if (n)
		kfree(p);
	return n;
}

bool slab_is_available() { return true; }
// Host heap objects are not slab objects.
bool kmem_valid_obj(const void *) { return false; }
void kmem_dump_obj(const void *) {}

struct kmem_cache {
	const char *name;
	unsigned int object_size;
	unsigned int alloc_size; // power of two when alignment is asked for
	void (*ctor)(void *);
};

kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size, unsigned int align,
				       slab_flags_t flags, unsigned int, unsigned int, void (*ctor)(void *))
{
	auto *s = (kmem_cache *)::calloc(1, sizeof(kmem_cache));
	if (!s) {
		if (flags & SLAB_PANIC_ON_FAIL)
			::abort();
		return nullptr;
	}
	if ((flags & SLAB_HWCACHE_ALIGN) && align < L1_CACHE_BYTES)
		align = L1_CACHE_BYTES;
	s->name = name;
	s->object_size = size;
	unsigned int a = 1;
	if (align > 16)
		while (a < (size > align ? size : align))
			a <<= 1;
	s->alloc_size = align > 16 ? a : size;
	s->ctor = ctor;
	return s;
}

kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align, slab_flags_t flags,
			      void (*ctor)(void *))
{
	return kmem_cache_create_usercopy(name, size, align, flags, 0, 0, ctor);
}

void kmem_cache_destroy(kmem_cache *s) { ::free(s); }
int kmem_cache_shrink(kmem_cache *) { return 0; }

void *kmem_cache_alloc(kmem_cache *s, gfp_t flags)
{
	void *p = __kmalloc(s->alloc_size, flags);
	if (p && s->ctor && !(flags & __GFP_ZERO))
		s->ctor(p);
	return p;
}

void kmem_cache_free(kmem_cache *, void *p) { kfree(p); }

int kmem_cache_alloc_bulk(kmem_cache *s, gfp_t flags, size_t count, void **p)
{
	for (size_t i = 0; i < count; i++) {
		p[i] = kmem_cache_alloc(s, flags);
		if (!p[i]) {
			while (i--)
				kfree(p[i]);
			return 0;
		}
	}
	return (int)count;
}

void kmem_cache_free_bulk(kmem_cache *, size_t count, void **p)
{
	for (size_t i = 0; i < count; i++)
		kfree(p[i]);
}

} // namespace zorka
