// The slab allocator's records and internal interfaces, shared by
// mm/slab_common.cpp, mm/slub.cpp, mm/slub_layout.cpp and their tests.
#pragma once

#include <zorka/config.h>
#include <zorka/list.h>
#include <zorka/mm_types.h>
#include <zorka/mutex.h>
#include <zorka/slab.h>
#include <zorka/spinlock.h>

namespace zorka {

// Page order in bits 16-31, objects per slab in bits 0-15.
struct kmem_cache_order_objects {
	unsigned int x;
};
constexpr unsigned int OO_SHIFT = 16;
constexpr unsigned int OO_MASK = (1U << OO_SHIFT) - 1;
constexpr unsigned int MAX_OBJS_PER_PAGE = 32767; // 15 bits of `objects`

inline kmem_cache_order_objects oo_make(unsigned int order, unsigned int size)
{
	return {(order << OO_SHIFT) + (unsigned int)((4096UL << order) / size)};
}
inline unsigned int oo_order(kmem_cache_order_objects x) { return x.x >> OO_SHIFT; }
inline unsigned int oo_objects(kmem_cache_order_objects x) { return x.x & OO_MASK; }

struct reciprocal_value_slab {
	u32 m;
	u8 sh1, sh2;
};

// One CPU's hold on a cache. The (freelist, tid) pair is swapped as one
// 16-byte word by the lock-free paths; everything else changes with
// interrupts off on the owning CPU.
struct alignas(16) kmem_cache_cpu {
	void *freelist;		// encoded chain of free objects of `page`
	unsigned long tid;	// transaction id: CPU number + 32 * operations
	struct page *page;	// the CPU slab
	struct page *partial;	// chain of frozen partial slabs
};
static_assert(sizeof(kmem_cache_cpu) == 32);
static_assert(__builtin_offsetof(kmem_cache_cpu, freelist) == 0);
static_assert(__builtin_offsetof(kmem_cache_cpu, tid) == 8);

// Transaction ids step by the power of two at least the CPU count.
constexpr unsigned long TID_STEP = 32;
static_assert(TID_STEP >= NR_CPUS);

struct kmem_cache_node {
	spinlock_t list_lock;
	unsigned long nr_partial;
	list_head partial;
	atomic_long_t nr_slabs;
	atomic_long_t total_objects;
	list_head full; // only for SLAB_STORE_USER caches
};

struct kasan_cache {
	int alloc_meta_offset;
	int free_meta_offset;
	bool is_kmalloc;
};

struct kmem_cache {
	kmem_cache_cpu *cpu_slab; // per-CPU
	slab_flags_t flags;
	unsigned long min_partial;
	unsigned int size;
	unsigned int object_size;
	reciprocal_value_slab reciprocal_size;
	unsigned int offset;
	unsigned int cpu_partial;
	kmem_cache_order_objects oo;
	kmem_cache_order_objects max;
	kmem_cache_order_objects min;
	gfp_t allocflags;
	int refcount;
	void (*ctor)(void *);
	unsigned int inuse;
	unsigned int align;
	unsigned int red_left_pad;
	const char *name;
	list_head list;
	unsigned long random;
	unsigned int *random_seq;
	kasan_cache kasan_info;
	unsigned int useroffset;
	unsigned int usersize;
	kmem_cache_node *node[1];
};

// Slab counters: the low 32 bits of page::counters.
union slab_counters {
	unsigned long counters;
	struct {
		unsigned inuse : 16;
		unsigned objects : 15;
		unsigned frozen : 1;
	};
};
static_assert(sizeof(slab_counters) == 8);

enum slab_state_t { DOWN = 0, PARTIAL = 1, PARTIAL_NODE = 2, UP = 3, FULL = 4 };
extern slab_state_t slab_state;
extern list_head cache_list;
extern mutex cache_list_mutex;
extern kmem_cache *kmem_cache_cachep;	  // "kmem_cache"
extern kmem_cache *kmem_cache_node_cachep; // "kmem_cache_node"

// Settings of the slab order choice ("slub_min_order=", ...).
extern unsigned int slub_min_order, slub_max_order, slub_min_objects;

// Debugging ("slub_debug=").
extern slab_flags_t slub_debug_flags;
extern char *slub_debug_list;
extern bool slub_debug_keep_order;
extern bool slub_debug_enabled; // the run-time switch
constexpr slab_flags_t SLAB_DEBUG_FLAGS = 0x00210d00;
constexpr slab_flags_t SLUB_DEBUG_DEFAULTS = 0x00010d00;
constexpr slab_flags_t SLAB_CREATE_MASK = 0x04bfed00;
constexpr slab_flags_t SLAB_KEEP_MASK = 0x04afed00;
constexpr slab_flags_t SLAB_NEVER_MERGE = 0x00a90c00;
constexpr slab_flags_t SLAB_MERGE_SAME = 0x0402c000;
inline bool kmem_cache_debug(const kmem_cache *s) { return slub_debug_enabled && (s->flags & SLAB_DEBUG_FLAGS); }
inline bool kmem_cache_debug_flags(const kmem_cache *s, slab_flags_t f)
{
	return slub_debug_enabled && (s->flags & f);
}
inline bool kmem_cache_has_cpu_partial(const kmem_cache *s) { return !kmem_cache_debug(s); }

// Geometry (mm/slub_layout.cpp).
unsigned int slab_wanted_objects(unsigned int nr_cpus);
int calculate_order(unsigned int size, unsigned int nr_cpus);
bool calculate_sizes(kmem_cache *s, int forced_order, unsigned int nr_cpus);
void set_cache_tunables(kmem_cache *s);
unsigned int cache_alignment(slab_flags_t flags, unsigned int align, unsigned int size);
unsigned int slab_get_order(unsigned long size);
reciprocal_value_slab reciprocal_value_for(u32 d);
inline u32 reciprocal_divide(u32 a, reciprocal_value_slab r)
{
	u32 t = (u32)(((u64)a * r.m) >> 32);
	return (t + ((a - t) >> r.sh1)) >> r.sh2;
}
// The number of CPUs the order choice is made for.
unsigned int slab_nr_cpus();

// Free-pointer hardening: the stored word is ptr ^ random ^ swab(where).
inline unsigned long freelist_untag(unsigned long addr)
{
	// Top byte replaced by the sign extension of bit 55.
	return (unsigned long)((long)(addr << 8) >> 8);
}
inline void *freelist_ptr(const kmem_cache *s, void *ptr, unsigned long ptr_addr)
{
	return (void *)((unsigned long)ptr ^ s->random ^ __builtin_bswap64(freelist_untag(ptr_addr)));
}

// Random object order: count entries seeded from r, as indices (the caller
// scales them to byte offsets).
[[nodiscard]] int cache_random_seq_create(kmem_cache *s, unsigned int count, gfp_t gfp, unsigned long r);
void cache_random_seq_destroy(kmem_cache *s);
void slab_freelist_shuffle_indices(unsigned int *list, unsigned int count, unsigned long r);

// The allocator core (mm/slub.cpp).
[[nodiscard]] int __kmem_cache_create(kmem_cache *s, slab_flags_t flags);
void __kmem_cache_release(kmem_cache *s);
int __kmem_cache_shutdown(kmem_cache *s);
bool __kmem_cache_empty(kmem_cache *s);
int __kmem_cache_do_shrink(kmem_cache *s);
void flush_all_cpus_locked(kmem_cache *s);
size_t __ksize(const void *x);
slab_flags_t kmem_cache_flags(unsigned int object_size, slab_flags_t flags, const char *name);
void kmem_cache_init_boot(kmem_cache *s_boot, kmem_cache *n_boot);
void init_freelist_randomization();
void *slab_alloc(kmem_cache *s, gfp_t gfp, unsigned long caller, size_t orig_size);
void *kmalloc_order(size_t size, gfp_t flags, unsigned int order);
gfp_t kmalloc_fix_flags(gfp_t flags);
int slub_cpu_dead(unsigned int cpu);
void setup_slub_debug_text(const char *str);
void *parse_slub_debug_flags_for_test(const char *str, slab_flags_t *flags, const char **list);

// Checks for the test suites: walks every slab of a cache and reports
// what the counters say against what the slabs hold.
struct slab_census {
	unsigned long nr_slabs, total_objects, nr_partial, free_in_partial;
	unsigned long cpu_free;	// objects on this CPU's free list and partial chain
};
void slab_take_census(kmem_cache *s, slab_census *c);
long validate_slab_cache(kmem_cache *s);

// The kmalloc size classes.
constexpr unsigned int KMALLOC_SHIFT_LOW = 7;
constexpr unsigned int KMALLOC_SHIFT_HIGH = 13;
constexpr unsigned int KMALLOC_MAX_CACHE_SIZE = 1U << KMALLOC_SHIFT_HIGH;
constexpr unsigned int KMALLOC_MIN_SIZE = 1U << KMALLOC_SHIFT_LOW;
enum kmalloc_cache_type { KMALLOC_NORMAL = 0, KMALLOC_CGROUP = 1, KMALLOC_RECLAIM = 2, KMALLOC_DMA = 0 };
constexpr int NR_KMALLOC_TYPES = 3;
extern kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];
struct kmalloc_info_struct {
	const char *name[NR_KMALLOC_TYPES];
	unsigned int size;
};
extern const kmalloc_info_struct kmalloc_class_info[26];
extern u8 small_size_class_index[24];
unsigned int kmalloc_index(size_t size);
void setup_kmalloc_cache_index_table();
inline kmalloc_cache_type kmalloc_type(gfp_t flags)
{
	if (!(flags & (__GFP_RECLAIMABLE | __GFP_ACCOUNT)))
		return KMALLOC_NORMAL;
	return flags & __GFP_RECLAIMABLE ? KMALLOC_RECLAIM : KMALLOC_CGROUP;
}

// The allocator for requests made before the slab caches exist.
bool early_kmalloc_owns(const void *p);
void *early_kmalloc(size_t size, gfp_t flags);
void early_kfree(const void *p);

} // namespace zorka
