// Object caches and helpers on top of kmalloc (first form).
#include <asm/page-def.h>
#include <zorka/bug.h>
#include <zorka/sections.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace zorka {

struct kmem_cache {
	const char *name;
	unsigned int object_size;
	unsigned int alloc_size; // power of two when alignment is asked for
	void (*ctor)(void *);
};

namespace {
unsigned int roundup_pow2(unsigned int v)
{
	unsigned int p = 1;
	while (p < v)
		p <<= 1;
	return p;
}
} // namespace

kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size, unsigned int align,
				       slab_flags_t flags, unsigned int, unsigned int,
				       void (*ctor)(void *))
{
	auto *s = (kmem_cache *)kzalloc(sizeof(kmem_cache), GFP_KERNEL);
	if (!s) {
		if (flags & SLAB_PANIC)
			BUG();
		return nullptr;
	}
	if (flags & SLAB_HWCACHE_ALIGN && align < L1_CACHE_BYTES)
		align = L1_CACHE_BYTES;
	s->name = name;
	s->object_size = size;
	// kmalloc aligns power-of-two sizes naturally.
	s->alloc_size = align > ARCH_KMALLOC_MINALIGN ? roundup_pow2(size > align ? size : align) : size;
	s->ctor = ctor;
	return s;
}

kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
			      slab_flags_t flags, void (*ctor)(void *))
{
	return kmem_cache_create_usercopy(name, size, align, flags, 0, 0, ctor);
}

void kmem_cache_destroy(kmem_cache *s)
{
	kfree(s);
}

void *kmem_cache_alloc(kmem_cache *s, gfp_t flags)
{
	void *p = kmalloc(s->alloc_size, flags);
	if (p && s->ctor && !(flags & __GFP_ZERO))
		s->ctor(p);
	return p;
}

void kmem_cache_free(kmem_cache *, void *p)
{
	kfree(p);
}

char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	return (char *)kmemdup(s, strlen(s) + 1, gfp);
}

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	char *p = (char *)kmalloc(len + 1, gfp);
	if (p) {
		memcpy(p, s, len);
		p[len] = '\0';
	}
	return p;
}

const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (is_kernel_rodata((unsigned long)s))
		return s;
	return kstrdup(s, gfp);
}

void kfree_const(const void *p)
{
	if (!is_kernel_rodata((unsigned long)p))
		kfree(p);
}

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = kmalloc(len, gfp);
	if (p)
		memcpy(p, src, len);
	return p;
}

} // namespace zorka
