// The radix-tree interface: the older index-to-pointer API over the XArray's
// structures (the root is an xarray, the nodes are xa_nodes, the three tags
// are the three marks). The caller serialises writers with its own lock;
// lookups, tag reads and chunk iteration may run under RCU alone. Nodes for
// an insertion can be reserved per CPU beforehand (preloading), so that the
// insertion itself can run in atomic context.
#pragma once

#include <zorka/compiler.h>
#include <zorka/gfp.h>
#include <zorka/preempt.h>
#include <zorka/xarray.h>

namespace zorka {

using radix_tree_root = xarray;
using radix_tree_node = xa_node;

constexpr unsigned int RADIX_TREE_MAP_SHIFT = XA_CHUNK_SHIFT;
constexpr unsigned long RADIX_TREE_MAP_SIZE = 1UL << RADIX_TREE_MAP_SHIFT;
constexpr unsigned long RADIX_TREE_MAP_MASK = RADIX_TREE_MAP_SIZE - 1;
constexpr unsigned int RADIX_TREE_MAX_TAGS = XA_MAX_MARKS;
constexpr unsigned int RADIX_TREE_TAG_LONGS = XA_MARK_LONGS;
constexpr unsigned int RADIX_TREE_INDEX_BITS = 8 * sizeof(unsigned long);
constexpr unsigned int RADIX_TREE_MAX_PATH =
	(RADIX_TREE_INDEX_BITS + RADIX_TREE_MAP_SHIFT - 1) / RADIX_TREE_MAP_SHIFT;
// Nodes one insertion may need, with room for a second one.
constexpr unsigned int RADIX_TREE_PRELOAD_SIZE = RADIX_TREE_MAX_PATH * 2 - 1;
static_assert(RADIX_TREE_PRELOAD_SIZE == 21);

constexpr unsigned long RADIX_TREE_ENTRY_MASK = 3;
constexpr unsigned long RADIX_TREE_INTERNAL_NODE = 2;
#define RADIX_TREE_RETRY XA_RETRY_ENTRY

// Root flags: bit 2 marks an IDR, bits 4-27 the gfp of new nodes, 28-30 the tags.
constexpr gfp_t ROOT_IS_IDR = XA_FLAGS_TRACK_FREE;
constexpr unsigned int ROOT_TAG_SHIFT = XA_FLAGS_MARK_SHIFT;
constexpr gfp_t RADIX_TREE_GFP_MASK = 0x0ffffff0;

#define RADIX_TREE_INIT(name, mask) XARRAY_INIT(name, mask)
#define RADIX_TREE(name, mask) ::zorka::radix_tree_root name = RADIX_TREE_INIT(name, mask)

inline void INIT_RADIX_TREE(radix_tree_root *root, gfp_t mask) { xa_init_flags(root, mask); }

inline bool radix_tree_is_internal_node(const void *ptr)
{
	return ((unsigned long)ptr & RADIX_TREE_ENTRY_MASK) == RADIX_TREE_INTERNAL_NODE;
}

inline bool radix_tree_empty(const radix_tree_root *root) { return xa_empty(root); }

// Per-CPU reserve of nodes, chained through their parent pointers.
struct radix_tree_preload {
	unsigned int nr;
	radix_tree_node *nodes;
};

// A walk over chunks of slots: index is the current slot's index, next_index
// one past the chunk (0 once the walk passed the end of the index space).
struct radix_tree_iter {
	unsigned long index;
	unsigned long next_index;
	unsigned long tags;
	radix_tree_node *node;
};

constexpr unsigned int RADIX_TREE_ITER_TAG_MASK = 0x0f;
constexpr unsigned int RADIX_TREE_ITER_TAGGED = 0x10;
constexpr unsigned int RADIX_TREE_ITER_CONTIG = 0x20;

void radix_tree_init();
int radix_tree_cpu_dead(unsigned int cpu);

[[nodiscard]] int radix_tree_preload(gfp_t gfp);
[[nodiscard]] int radix_tree_maybe_preload(gfp_t gfp);
int __radix_tree_preload(gfp_t gfp, unsigned int nr);
inline void radix_tree_preload_end() { preempt_enable(); }

[[nodiscard]] int radix_tree_insert(radix_tree_root *root, unsigned long index, void *item);
void *__radix_tree_lookup(const radix_tree_root *root, unsigned long index, radix_tree_node **nodep,
			  void ***slotp);
void *radix_tree_lookup(const radix_tree_root *root, unsigned long index);
void **radix_tree_lookup_slot(const radix_tree_root *root, unsigned long index);
void __radix_tree_replace(radix_tree_root *root, radix_tree_node *node, void **slot, void *item);
void radix_tree_replace_slot(radix_tree_root *root, void **slot, void *item);
void radix_tree_iter_replace(radix_tree_root *root, const radix_tree_iter *iter, void **slot, void *item);
void *radix_tree_delete_item(radix_tree_root *root, unsigned long index, void *item);
void *radix_tree_delete(radix_tree_root *root, unsigned long index);
void radix_tree_iter_delete(radix_tree_root *root, radix_tree_iter *iter, void **slot);

void *radix_tree_tag_set(radix_tree_root *root, unsigned long index, unsigned int tag);
void *radix_tree_tag_clear(radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tag_get(const radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tagged(const radix_tree_root *root, unsigned int tag);
void radix_tree_iter_tag_clear(radix_tree_root *root, const radix_tree_iter *iter, unsigned int tag);

unsigned int radix_tree_gang_lookup(const radix_tree_root *root, void **results,
				    unsigned long first_index, unsigned int max_items);
unsigned int radix_tree_gang_lookup_tag(const radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items,
					unsigned int tag);
unsigned int radix_tree_gang_lookup_tag_slot(const radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items,
					     unsigned int tag);

void **radix_tree_next_chunk(const radix_tree_root *root, radix_tree_iter *iter, unsigned int flags);
void **radix_tree_iter_resume(void **slot, radix_tree_iter *iter);

// For the IDR.
void **idr_get_free(radix_tree_root *root, radix_tree_iter *iter, gfp_t gfp, unsigned long max);

inline void **radix_tree_iter_init(radix_tree_iter *iter, unsigned long start)
{
	// index 0 with next_index 0 means "not started", not "past the end".
	iter->index = 0;
	iter->next_index = start;
	return nullptr;
}

// Restarts the chunk at the current index (after meeting an internal entry).
inline void **radix_tree_iter_retry(radix_tree_iter *iter)
{
	iter->next_index = iter->index;
	iter->tags = 0;
	return nullptr;
}

inline long radix_tree_chunk_size(const radix_tree_iter *iter)
{
	return (long)(iter->next_index - iter->index);
}

// The next slot of the current chunk, or NULL at its end.
__always_inline void **radix_tree_next_slot(void **slot, radix_tree_iter *iter, unsigned int flags)
{
	if (flags & RADIX_TREE_ITER_TAGGED) {
		iter->tags >>= 1;
		if (unlikely(!iter->tags))
			return nullptr;
		if (likely(iter->tags & 1UL)) {
			iter->index++;
			return slot + 1;
		}
		if (!(flags & RADIX_TREE_ITER_CONTIG)) {
			unsigned int offset = __builtin_ctzl(iter->tags);
			iter->tags >>= offset++;
			iter->index += offset;
			return slot + offset;
		}
	} else {
		long count = radix_tree_chunk_size(iter);
		while (--count > 0) {
			slot++;
			iter->index++;
			if (likely(__atomic_load_n(slot, __ATOMIC_ACQUIRE)))
				return slot;
			if (flags & RADIX_TREE_ITER_CONTIG) {
				// Ends the walk: the next chunk starts nowhere.
				iter->next_index = 0;
				break;
			}
		}
	}
	return nullptr;
}

#define radix_tree_for_each_slot(slot, root, iter, start)			\
	for (slot = ::zorka::radix_tree_iter_init(iter, start);		\
	     slot || (slot = ::zorka::radix_tree_next_chunk(root, iter, 0));	\
	     slot = ::zorka::radix_tree_next_slot(slot, iter, 0))

#define radix_tree_for_each_contig(slot, root, iter, start)			\
	for (slot = ::zorka::radix_tree_iter_init(iter, start);		\
	     slot || (slot = ::zorka::radix_tree_next_chunk(root, iter,		\
				::zorka::RADIX_TREE_ITER_CONTIG));		\
	     slot = ::zorka::radix_tree_next_slot(slot, iter, ::zorka::RADIX_TREE_ITER_CONTIG))

#define radix_tree_for_each_tagged(slot, root, iter, start, tag)		\
	for (slot = ::zorka::radix_tree_iter_init(iter, start);		\
	     slot || (slot = ::zorka::radix_tree_next_chunk(root, iter,		\
				::zorka::RADIX_TREE_ITER_TAGGED | (tag)));	\
	     slot = ::zorka::radix_tree_next_slot(slot, iter,			\
				::zorka::RADIX_TREE_ITER_TAGGED | (tag)))

} // namespace zorka
