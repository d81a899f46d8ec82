// Slab cache geometry: where each object's free pointer, red zones and
// tracks sit, how many pages a slab takes and how many objects fit, and
// the shuffled object order of new slabs. Pure computations on the cache
// record, shared with the host tests.
#include <zorka/bitops.h>
#include <zorka/errno.h>
#include <zorka/prandom.h>
#include <zorka/string.h>

#include "slab.h"

namespace zorka {

constinit unsigned int slub_min_order = 0;
constinit unsigned int slub_max_order = 3;
constinit unsigned int slub_min_objects = 0;
// The line size objects of SLAB_HWCACHE_ALIGN caches are aligned to; set
// from the CPU at boot.
constinit unsigned int slab_cache_line = 128;

// Debugging settings ("slub_debug=").
constinit slab_flags_t slub_debug_flags = 0;
constinit char *slub_debug_list = nullptr;
constinit bool slub_debug_keep_order = false;
constinit bool slub_debug_enabled = false;

namespace {

constexpr unsigned int TRACK_SIZE = 152;
constexpr unsigned int PAGE_ALLOC_MAX_ORDER = 10; // the largest block the page allocator serves

unsigned int round_up(unsigned int x, unsigned int a) { return (x + a - 1) / a * a; }

// The order that try() reports for a wanted object count, at most
// `highest` unless none qualifies.
int slab_try_order(unsigned int size, unsigned int w, unsigned int highest, unsigned int fraction)
{
	if ((4096UL << slub_min_order) / size > MAX_OBJS_PER_PAGE)
		return (int)slab_get_order((unsigned long)size * MAX_OBJS_PER_PAGE) - 1;
	unsigned int start = slab_get_order((unsigned long)w * size);
	if (start < slub_min_order)
		start = slub_min_order;
	for (unsigned int order = start; order <= highest; order++) {
		unsigned long slab_size = 4096UL << order;
		if (slab_size % size <= slab_size / fraction)
			return (int)order;
	}
	return start > highest ? (int)start : (int)highest + 1;
}

} // namespace

unsigned int slab_get_order(unsigned long size)
{
	unsigned int order = 0;
	while ((4096UL << order) < size)
		order++;
	return order;
}

reciprocal_value_slab reciprocal_value_for(u32 d)
{
	int l = fls(d - 1);
	u64 m = ((1ULL << 32) * ((1ULL << l) - d)) / d + 1;
	return {(u32)m, (u8)(l < 1 ? l : 1), (u8)(l - 1 > 0 ? l - 1 : 0)};
}

unsigned int cache_alignment(slab_flags_t flags, unsigned int align, unsigned int size)
{
	if (flags & SLAB_HWCACHE_ALIGN) {
		unsigned int ralign = slab_cache_line;
		while (size <= ralign / 2)
			ralign /= 2;
		if (ralign > align)
			align = ralign;
	}
	if (align < ARCH_SLAB_MINALIGN)
		align = ARCH_SLAB_MINALIGN;
	return round_up(align, 8);
}

unsigned int slab_wanted_objects(unsigned int nr_cpus)
{
	if (slub_min_objects)
		return slub_min_objects;
	return 4 * ((unsigned int)fls(nr_cpus) + 1);
}

int calculate_order(unsigned int size, unsigned int nr_cpus)
{
	unsigned int w = slab_wanted_objects(nr_cpus);
	unsigned int max_objects = (unsigned int)((4096UL << slub_max_order) / size);
	if (w > max_objects)
		w = max_objects;
	for (; w > 1; w--) {
		static constexpr unsigned int fractions[] = {16, 8, 4};
		for (unsigned int fraction : fractions) {
			int order = slab_try_order(size, w, slub_max_order, fraction);
			if (order >= 0 && (unsigned int)order <= slub_max_order)
				return order;
		}
	}
	int order = slab_try_order(size, 1, slub_max_order, 1);
	if (order >= 0 && (unsigned int)order <= slub_max_order)
		return order;
	order = slab_try_order(size, 1, PAGE_ALLOC_MAX_ORDER + 1, 1);
	if (order >= 0 && order < (int)PAGE_ALLOC_MAX_ORDER + 1)
		return order;
	return -EINVAL;
}

bool calculate_sizes(kmem_cache *s, int forced_order, unsigned int nr_cpus)
{
	slab_flags_t flags = s->flags;
	unsigned int size = round_up(s->object_size, 8);

	if ((flags & SLAB_POISON) && !(flags & SLAB_DESTROY_BY_RCU) && !s->ctor)
		s->flags |= SLAB_OBJECT_POISON;
	else
		s->flags &= ~SLAB_OBJECT_POISON;

	// A right red zone even when the size needs no rounding.
	if ((flags & SLAB_RED_ZONE) && size == s->object_size)
		size += sizeof(void *);
	s->inuse = size;

	if ((flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON)) || ((flags & SLAB_RED_ZONE) && s->object_size < 8) ||
	    s->ctor) {
		// The object's contents must survive while it is free: keep
		// the free pointer after it.
		s->offset = size;
		size += sizeof(void *);
	} else {
		// In the middle, away from both edges, where small overflows
		// are less likely to reach it.
		s->offset = (s->object_size / 2) & ~7U;
	}

	if (flags & SLAB_STORE_USER)
		size += 2 * TRACK_SIZE;

	s->red_left_pad = 0;
	if (flags & SLAB_RED_ZONE) {
		size += sizeof(void *);
		s->red_left_pad = round_up(sizeof(void *), s->align);
		size += s->red_left_pad;
	}

	size = round_up(size, s->align);
	s->size = size;
	s->reciprocal_size = reciprocal_value_for(size);

	int order = forced_order >= 0 ? forced_order : calculate_order(size, nr_cpus);
	if (order < 0)
		return false;

	s->allocflags = 0;
	if (order)
		s->allocflags |= __GFP_COMP;
	if (s->flags & SLAB_DMA_ZONE)
		s->allocflags |= GFP_DMA;
	if (s->flags & SLAB_DMA32_ZONE)
		s->allocflags |= GFP_DMA32;
	if (s->flags & SLAB_RECLAIM_ACCOUNT)
		s->allocflags |= __GFP_RECLAIMABLE;

	s->oo = oo_make((unsigned int)order, size);
	s->min = oo_make(slab_get_order(size), size);
	if (oo_objects(s->oo) > oo_objects(s->max))
		s->max = s->oo;
	return oo_objects(s->oo) != 0;
}

void set_cache_tunables(kmem_cache *s)
{
	unsigned long min = (unsigned long)(fls(s->size) - 1) / 2;
	s->min_partial = min < 5 ? 5 : min > 10 ? 10 : min;

	if (kmem_cache_debug(s))
		s->cpu_partial = 0;
	else if (s->size >= 4096)
		s->cpu_partial = 2;
	else if (s->size >= 1024)
		s->cpu_partial = 6;
	else if (s->size >= 256)
		s->cpu_partial = 13;
	else
		s->cpu_partial = 30;
}

void slab_freelist_shuffle_indices(unsigned int *list, unsigned int count, unsigned long r)
{
	// A four-word Tausworthe generator seeded from r, each word raised
	// above the value its component needs.
	u32 i = (u32)((r >> 32) ^ (r << 10) ^ r);
	rnd_state st;
	st.s1 = i < 2 ? i + 2 : i;
	st.s2 = i < 8 ? i + 8 : i;
	st.s3 = i < 16 ? i + 16 : i;
	st.s4 = i < 128 ? i + 128 : i;

	for (unsigned int k = 0; k < count; k++)
		list[k] = k;
	if (count < 2)
		return;
	for (unsigned int k = count - 1; k > 0; k--) {
		unsigned int j = prandom_u32_state(&st) % (k + 1);
		unsigned int t = list[k];
		list[k] = list[j];
		list[j] = t;
	}
}

int cache_random_seq_create(kmem_cache *s, unsigned int count, gfp_t gfp, unsigned long r)
{
	if (count < 2 || s->random_seq)
		return 0;
	auto *seq = (unsigned int *)kcalloc(count, sizeof(unsigned int), gfp);
	if (!seq)
		return -ENOMEM;
	slab_freelist_shuffle_indices(seq, count, r);
	s->random_seq = seq;
	return 0;
}

void cache_random_seq_destroy(kmem_cache *s)
{
	kfree(s->random_seq);
	s->random_seq = nullptr;
}

// The kmalloc size classes.

namespace {

constexpr kmalloc_info_struct make_info(const char *n, const char *cg, const char *rcl, unsigned int size)
{
	return {{n, cg, rcl}, size};
}

} // namespace

#define KMALLOC_INFO(sz, x) make_info("kmalloc-" x, "kmalloc-cg-" x, "kmalloc-rcl-" x, sz)
const kmalloc_info_struct kmalloc_class_info[26] = {
	KMALLOC_INFO(0, "0"),
	KMALLOC_INFO(96, "96"),
	KMALLOC_INFO(192, "192"),
	KMALLOC_INFO(8, "8"),
	KMALLOC_INFO(16, "16"),
	KMALLOC_INFO(32, "32"),
	KMALLOC_INFO(64, "64"),
	KMALLOC_INFO(128, "128"),
	KMALLOC_INFO(256, "256"),
	KMALLOC_INFO(512, "512"),
	KMALLOC_INFO(1024, "1k"),
	KMALLOC_INFO(2048, "2k"),
	KMALLOC_INFO(4096, "4k"),
	KMALLOC_INFO(8192, "8k"),
	KMALLOC_INFO(16384, "16k"),
	KMALLOC_INFO(32768, "32k"),
	KMALLOC_INFO(65536, "64k"),
	KMALLOC_INFO(131072, "128k"),
	KMALLOC_INFO(262144, "256k"),
	KMALLOC_INFO(524288, "512k"),
	KMALLOC_INFO(1048576, "1M"),
	KMALLOC_INFO(2097152, "2M"),
	KMALLOC_INFO(4194304, "4M"),
	KMALLOC_INFO(8388608, "8M"),
	KMALLOC_INFO(16777216, "16M"),
	KMALLOC_INFO(33554432, "32M"),
};
#undef KMALLOC_INFO

constinit u8 small_size_class_index[24] = {3, 4, 5, 5, 6, 6, 6, 6, 1, 1, 1, 1,
					   7, 7, 7, 7, 2, 2, 2, 2, 2, 2, 2, 2};

void setup_kmalloc_cache_index_table()
{
	// Nothing below 128 bytes: the smallest class serves those sizes.
	for (unsigned int i = 0; i < 24; i++)
		small_size_class_index[i] = i < 16 ? 7 : 8;
}

unsigned int kmalloc_index(size_t size)
{
	if (size <= 192)
		return small_size_class_index[(size - 1) / 8];
	return (unsigned int)fls((unsigned int)(size - 1));
}

} // namespace zorka
