// Slab caches and the kmalloc size classes: the cache list, creation (with
// merging when asked for), destruction, the class table and the kmalloc
// entries, and the small allocator that serves requests made before the
// caches exist.
#include <asm/page-def.h>
#include <zorka/bug.h>
#include <zorka/cpu.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/mm.h>
#include <zorka/panic.h>
#include <zorka/printk.h>
#include <zorka/rcupdate.h>
#include <zorka/sched.h>
#include <zorka/sections.h>
#include <zorka/spinlock.h>
#include <zorka/string.h>

#include "slab.h"

namespace zorka {

constinit slab_state_t slab_state = DOWN;
constinit LIST_HEAD(cache_list);
constinit DEFINE_MUTEX(cache_list_mutex);
constinit kmem_cache *kmem_cache_cachep = nullptr;
constinit kmem_cache *kmem_cache_node_cachep = nullptr;
constinit kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];

namespace {
constinit bool slab_nomerge = true;

int setup_slab_nomerge(char *)
{
	slab_nomerge = true;
	return 1;
}
int setup_slub_nomerge(char *)
{
	slab_nomerge = true;
	return 1;
}
int setup_slab_merge(char *)
{
	slab_nomerge = false;
	return 1;
}
int setup_slub_merge(char *)
{
	slab_nomerge = false;
	return 1;
}
__setup("slab_nomerge", setup_slab_nomerge);
__setup("slub_nomerge", setup_slub_nomerge);
__setup("slab_merge", setup_slab_merge);
__setup("slub_merge", setup_slub_merge);

// ---- Before the caches: a small arena ----
//
// Power-of-two blocks, naturally aligned, each class with its own free
// list; a side table of one byte per 16-byte granule keeps the class.
// Blocks handed out here stay valid for good and may be freed later.
constexpr unsigned EARLY_MIN_SHIFT = 4;
constexpr unsigned EARLY_MAX_SHIFT = 16;
constexpr size_t EARLY_ARENA_SIZE = 512UL << 10;
struct early_block {
	early_block *next;
};
alignas(1UL << EARLY_MAX_SHIFT) u8 early_arena[EARLY_ARENA_SIZE];
u8 early_class[EARLY_ARENA_SIZE >> EARLY_MIN_SHIFT];
constinit size_t early_used = 0;
constinit early_block *early_free[EARLY_MAX_SHIFT + 1];
constinit DEFINE_SPINLOCK(early_lock);

} // namespace

bool early_kmalloc_owns(const void *p)
{
	return (size_t)((const u8 *)p - early_arena) < EARLY_ARENA_SIZE;
}

void *early_kmalloc(size_t size, gfp_t flags)
{
	if (!size)
		return ZERO_SIZE_PTR;
	if (size < KMALLOC_MIN_SIZE)
		size = KMALLOC_MIN_SIZE;
	unsigned shift = EARLY_MIN_SHIFT;
	while ((1UL << shift) < size)
		shift++;
	if (shift > EARLY_MAX_SHIFT)
		return nullptr;
	size_t bytes = 1UL << shift;
	void *p = nullptr;
	{
		irqsave_guard g(&early_lock);
		if (early_free[shift]) {
			p = early_free[shift];
			early_free[shift] = early_free[shift]->next;
		} else {
			size_t start = (early_used + bytes - 1) & ~(bytes - 1);
			if (start + bytes <= EARLY_ARENA_SIZE) {
				early_used = start + bytes;
				p = early_arena + start;
				early_class[start >> EARLY_MIN_SHIFT] = (u8)shift;
			}
		}
	}
	if (!p) {
		if (!(flags & __GFP_NOWARN))
			pr_warn("kmalloc: out of early memory for %zu bytes\n", size);
		return nullptr;
	}
	memset(p, 0, bytes);
	return p;
}

void early_kfree(const void *p)
{
	size_t off = (size_t)((const u8 *)p - early_arena);
	unsigned shift = early_class[off >> EARLY_MIN_SHIFT];
	irqsave_guard g(&early_lock);
	auto *b = (early_block *)const_cast<void *>(p);
	b->next = early_free[shift];
	early_free[shift] = b;
}

// ---- Size classes ----

static kmem_cache *kmalloc_slab(size_t size, gfp_t flags)
{
	if (!size)
		return (kmem_cache *)ZERO_SIZE_PTR;
	if (WARN_ON_ONCE(size > KMALLOC_MAX_CACHE_SIZE))
		return nullptr;
	return kmalloc_caches[kmalloc_type(flags)][kmalloc_index(size)];
}

kmem_cache *create_kmalloc_cache(const char *name, unsigned int size, slab_flags_t flags,
				 unsigned int useroffset, unsigned int usersize);

namespace {

void new_kmalloc_cache(unsigned int idx, kmalloc_cache_type type, slab_flags_t flags)
{
	if (type == KMALLOC_RECLAIM)
		flags |= SLAB_RECLAIM_ACCOUNT;
	else if (type == KMALLOC_CGROUP)
		flags |= SLAB_MEMCG_CHARGE;
	kmem_cache *s = create_kmalloc_cache(kmalloc_class_info[idx].name[type], kmalloc_class_info[idx].size,
					     flags, 0, kmalloc_class_info[idx].size);
	if (type == KMALLOC_NORMAL)
		s->refcount = -1;
	kmalloc_caches[type][idx] = s;
}

} // namespace

void create_kmalloc_caches(slab_flags_t flags)
{
	for (int type = KMALLOC_NORMAL; type < NR_KMALLOC_TYPES; type++)
		for (unsigned int i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++)
			if (!kmalloc_caches[type][i])
				new_kmalloc_cache(i, (kmalloc_cache_type)type, flags);
	slab_state = UP;
}

bool slab_is_available() { return slab_state >= UP; }

gfp_t kmalloc_fix_flags(gfp_t flags)
{
	gfp_t invalid_mask = flags & 0xf0000006;
	gfp_t fixed = flags & 0x0ffffff9;
	pr_warn("Unexpected gfp: %#x (%pGg). Fixing up to gfp: %#x (%pGg). Fix your code!\n", invalid_mask,
		&invalid_mask, fixed, &fixed);
	dump_stack();
	return fixed;
}

void *kmalloc_order(size_t, gfp_t flags, unsigned int order)
{
	if (flags & 0xf0000006)
		flags = kmalloc_fix_flags(flags);
	page *p = alloc_pages(flags | __GFP_COMP, order);
	return p ? page_address(p) : nullptr;
}

void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller)
{
	if (unlikely(slab_state < UP))
		return early_kmalloc(size, flags);
	if (unlikely(size > KMALLOC_MAX_CACHE_SIZE))
		return kmalloc_order(size, flags, slab_get_order(size));
	kmem_cache *s = kmalloc_slab(size, flags);
	if (unlikely(ZERO_OR_NULL_PTR(s)))
		return s;
	return slab_alloc(s, flags, caller, size);
}

void *__kmalloc(size_t size, gfp_t flags)
{
	return __kmalloc_track_caller(size, flags, _RET_IP_);
}

size_t ksize(const void *objp)
{
	if (ZERO_OR_NULL_PTR(objp))
		return 0;
	if (early_kmalloc_owns(objp)) {
		size_t off = (size_t)((const u8 *)objp - early_arena);
		return 1UL << early_class[off >> EARLY_MIN_SHIFT];
	}
	return __ksize(objp);
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (unlikely(!new_size)) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	size_t ks = ZERO_OR_NULL_PTR(p) ? 0 : ksize(p);
	if (ks >= new_size)
		return const_cast<void *>(p);
	void *ret = __kmalloc_track_caller(new_size, flags, _RET_IP_);
	if (ret && ks)
		memcpy(ret, p, ks);
	if (ret && p != ret)
		kfree(p);
	return ret;
}

void kfree_sensitive(const void *p)
{
	size_t ks = ksize(p);
	if (ks) {
		memset(const_cast<void *>(p), 0, ks);
		// The wipe must not be dropped as a dead store.
		__asm__ __volatile__("" ::"r"(p) : "memory");
	}
	kfree(p);
}

// ---- Creating and destroying caches ----

namespace {

// Caches asked for before the allocator is up: set up for good by
// kmem_cache_init; until then their objects come from the early arena.
constexpr int NR_EARLY_CACHES = 8;
constinit kmem_cache early_caches[NR_EARLY_CACHES] = {};
constinit slab_flags_t early_cache_flags[NR_EARLY_CACHES] = {};
constinit int nr_early_caches = 0;

bool slab_unmergeable(const kmem_cache *s)
{
	return slab_nomerge || (s->flags & SLAB_NEVER_MERGE) || s->ctor || s->usersize || s->refcount < 0;
}

kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags, const char *name,
			   void (*ctor)(void *))
{
	if (slab_nomerge || ctor)
		return nullptr;
	size = (size + 7) & ~7U;
	align = cache_alignment(flags, align, size);
	size = (size + align - 1) / align * align;
	flags = kmem_cache_flags(size, flags, name);
	if (flags & SLAB_NEVER_MERGE)
		return nullptr;
	kmem_cache *s;
	list_for_each_entry_reverse(s, &cache_list, list) {
		if (slab_unmergeable(s))
			continue;
		if (size > s->size)
			continue;
		if ((flags & SLAB_MERGE_SAME) != (s->flags & SLAB_MERGE_SAME))
			continue;
		if ((s->size & ~(align - 1)) != s->size)
			continue;
		if (s->size - size >= sizeof(void *))
			continue;
		return s;
	}
	return nullptr;
}

kmem_cache *create_cache(const char *name, unsigned int object_size, unsigned int align,
			 slab_flags_t flags, unsigned int useroffset, unsigned int usersize,
			 void (*ctor)(void *), int *errp)
{
	if (WARN_ON(useroffset + usersize > object_size))
		useroffset = usersize = 0;
	auto *s = (kmem_cache *)kmem_cache_zalloc(kmem_cache_cachep, GFP_KERNEL);
	if (!s) {
		*errp = -ENOMEM;
		return nullptr;
	}
	s->name = name;
	s->size = s->object_size = object_size;
	s->align = align;
	s->ctor = ctor;
	s->useroffset = useroffset;
	s->usersize = usersize;
	int err = __kmem_cache_create(s, flags);
	if (err) {
		kmem_cache_free(kmem_cache_cachep, s);
		*errp = err;
		return nullptr;
	}
	s->refcount = 1;
	list_add(&s->list, &cache_list);
	return s;
}

} // namespace

void finish_early_caches()
{
	for (int i = 0; i < nr_early_caches; i++) {
		kmem_cache *s = &early_caches[i];
		if (__kmem_cache_create(s, early_cache_flags[i]))
			panic("Creation of kmalloc slab %s size=%u failed. Reason %d\n", s->name, s->object_size,
			      -EINVAL);
		s->refcount = 1;
		list_add(&s->list, &cache_list);
	}
}

kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size, unsigned int align,
				       slab_flags_t flags, unsigned int useroffset, unsigned int usersize,
				       void (*ctor)(void *))
{
	kmem_cache *s = nullptr;
	const char *cache_name;
	int err = 0;

	if (flags & SLAB_DEBUG_FLAGS) {
		cpus_read_lock();
		slub_debug_enabled = true;
		cpus_read_unlock();
	}

	mutex_lock(&cache_list_mutex);
	if (flags & ~SLAB_CREATE_MASK) {
		err = -EINVAL;
		goto out_unlock;
	}
	flags &= SLAB_KEEP_MASK;

	if (WARN_ON(!usersize && useroffset) || WARN_ON(size < usersize || size - usersize < useroffset))
		usersize = useroffset = 0;

	if (slab_state < UP) {
		// Before the allocator: a boot record, opened later.
		BUG_ON(nr_early_caches == NR_EARLY_CACHES);
		early_cache_flags[nr_early_caches] = flags;
		s = &early_caches[nr_early_caches++];
		s->name = name;
		s->size = s->object_size = size;
		s->align = cache_alignment(flags, align, size);
		s->ctor = ctor;
		s->useroffset = useroffset;
		s->usersize = usersize;
		goto out_unlock;
	}

	if (!usersize) {
		s = find_mergeable(size, align, flags, name, ctor);
		if (s) {
			s->refcount++;
			if (s->object_size < size)
				s->object_size = size;
			if (s->inuse < ((size + 7) & ~7U))
				s->inuse = (size + 7) & ~7U;
			goto out_unlock;
		}
	}

	cache_name = kstrdup_const(name, GFP_KERNEL);
	if (!cache_name) {
		err = -ENOMEM;
		goto out_unlock;
	}
	s = create_cache(cache_name, size, cache_alignment(flags, align, size), flags, useroffset, usersize,
			 ctor, &err);
	if (!s)
		kfree_const(cache_name);

out_unlock:
	mutex_unlock(&cache_list_mutex);
	if (err) {
		if (flags & SLAB_PANIC_ON_FAIL)
			panic("%s: Failed to create slab '%s'. Error %d\n", "kmem_cache_create_usercopy", name, err);
		pr_warn("%s(%s) failed with error %d\n", "kmem_cache_create_usercopy", name, err);
		dump_stack();
		return nullptr;
	}
	return s;
}

kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align, slab_flags_t flags,
			      void (*ctor)(void *))
{
	return kmem_cache_create_usercopy(name, size, align, flags, 0, 0, ctor);
}

namespace {

void slab_kmem_cache_release(kmem_cache *s)
{
	__kmem_cache_release(s);
	// Records made before the allocator came up are static.
	if (s >= early_caches && s < early_caches + NR_EARLY_CACHES)
		return;
	kfree_const(s->name);
	kmem_cache_free(kmem_cache_cachep, s);
}

} // namespace

void kmem_cache_destroy(kmem_cache *s)
{
	if (!s)
		return;
	cpus_read_lock();
	mutex_lock(&cache_list_mutex);
	s->refcount--;
	if (s->refcount) {
		mutex_unlock(&cache_list_mutex);
		cpus_read_unlock();
		return;
	}
	if (__kmem_cache_shutdown(s)) {
		pr_err("%s %s: Slab cache still has objects\n", "kmem_cache_destroy", s->name);
		dump_stack();
		mutex_unlock(&cache_list_mutex);
		cpus_read_unlock();
		return;
	}
	list_del(&s->list);
	mutex_unlock(&cache_list_mutex);
	cpus_read_unlock();
	if (s->flags & SLAB_DESTROY_BY_RCU)
		rcu_barrier(); // slabs still waiting for their grace period
	slab_kmem_cache_release(s);
}

} // namespace zorka
