// ID allocators. The IDR maps small integer IDs to pointers (on the
// radix-tree interface, with tag 0 as the free tag); the IDA hands out IDs
// alone (on an allocating XArray of 1024-bit bitmaps, small ones inline as
// value entries). Both give the lowest free ID at or above a start value.
#pragma once

#include <limits.h>

#include <zorka/preempt.h>
#include <zorka/radix-tree.h>
#include <zorka/xarray.h>

namespace zorka {

// ---- IDR ----

struct idr {
	radix_tree_root idr_rt;
	unsigned int idr_base; // ID n lives at index n - idr_base
	unsigned int idr_next; // where the next cyclic allocation starts
};

constexpr unsigned int IDR_FREE = 0;
// An IDR root: the IDR bit and the free tag (every index is free).
constexpr gfp_t IDR_RT_MARKER = ROOT_IS_IDR | (1U << (ROOT_TAG_SHIFT + IDR_FREE));
static_assert(IDR_RT_MARKER == ((1U << 2) | (1U << 28)));

constexpr unsigned int IDR_INDEX_BITS = 8 * sizeof(int) - 1;
constexpr unsigned int IDR_MAX_PATH = (IDR_INDEX_BITS + RADIX_TREE_MAP_SHIFT - 1) / RADIX_TREE_MAP_SHIFT;
constexpr unsigned int IDR_PRELOAD_SIZE = IDR_MAX_PATH * 2 - 1;
static_assert(IDR_PRELOAD_SIZE == 11);

#define IDR_INIT_BASE(name, base) { RADIX_TREE_INIT(name, ::zorka::IDR_RT_MARKER), base, 0 }
#define IDR_INIT(name) IDR_INIT_BASE(name, 0)
#define DEFINE_IDR(name) ::zorka::idr name = IDR_INIT(name)

inline void idr_init_base(idr *idr, unsigned int base)
{
	INIT_RADIX_TREE(&idr->idr_rt, IDR_RT_MARKER);
	idr->idr_base = base;
	idr->idr_next = 0;
}

inline void idr_init(idr *idr) { idr_init_base(idr, 0); }

inline bool idr_is_empty(const idr *idr)
{
	return radix_tree_empty(&idr->idr_rt) && radix_tree_tagged(&idr->idr_rt, IDR_FREE);
}

inline unsigned int idr_get_cursor(const idr *idr) { return READ_ONCE(idr->idr_next); }
inline void idr_set_cursor(idr *idr, unsigned int val) { WRITE_ONCE(idr->idr_next, val); }

// Fills this CPU's reserve; always returns with preemption disabled.
void idr_preload(gfp_t gfp);
inline void idr_preload_end() { preempt_enable(); }

[[nodiscard]] int idr_alloc(idr *idr, void *ptr, int start, int end, gfp_t gfp);
[[nodiscard]] int idr_alloc_u32(idr *idr, void *ptr, u32 *nextid, unsigned long max, gfp_t gfp);
[[nodiscard]] int idr_alloc_cyclic(idr *idr, void *ptr, int start, int end, gfp_t gfp);
void *idr_find(const idr *idr, unsigned long id);
void *idr_remove(idr *idr, unsigned long id);
void *idr_replace(idr *idr, void *ptr, unsigned long id);
void *idr_get_next(idr *idr, int *nextid);
void *idr_get_next_ul(idr *idr, unsigned long *nextid);
int idr_for_each(const idr *idr, int (*fn)(int id, void *p, void *data), void *data);
void idr_destroy(idr *idr);

#define idr_for_each_entry(idr, entry, id)					\
	for (id = 0; ((entry) = ::zorka::idr_get_next(idr, &(id))) != nullptr; id += 1U)

// ---- IDA ----

constexpr unsigned int IDA_CHUNK_SIZE = 128; // bytes
constexpr unsigned int IDA_BITMAP_LONGS = IDA_CHUNK_SIZE / sizeof(unsigned long);
constexpr unsigned int IDA_BITMAP_BITS = IDA_BITMAP_LONGS * 8 * sizeof(unsigned long);
static_assert(IDA_BITMAP_BITS == 1024);

struct ida_bitmap {
	unsigned long bitmap[IDA_BITMAP_LONGS];
};
static_assert(sizeof(ida_bitmap) == 128);

struct ida {
	xarray xa;
};

// Interrupt-disabling lock, free tracking, free summary bit.
constexpr gfp_t IDA_INIT_FLAGS = XA_FLAGS_LOCK_IRQ | XA_FLAGS_ALLOC;
static_assert(IDA_INIT_FLAGS == ((1U << 0) | (1U << 2) | (1U << 28)));

#define IDA_INIT(name) { XARRAY_INIT(name, ::zorka::IDA_INIT_FLAGS) }
#define DEFINE_IDA(name) ::zorka::ida name = IDA_INIT(name)

inline void ida_init(ida *ida) { xa_init_flags(&ida->xa, IDA_INIT_FLAGS); }
inline bool ida_is_empty(const ida *ida) { return xa_empty(&ida->xa); }

[[nodiscard]] int ida_alloc_range(ida *ida, unsigned int min, unsigned int max, gfp_t gfp);
void ida_free(ida *ida, unsigned int id);
void ida_destroy(ida *ida);

[[nodiscard]] inline int ida_alloc(ida *ida, gfp_t gfp) { return ida_alloc_range(ida, 0, ~0U, gfp); }
[[nodiscard]] inline int ida_alloc_min(ida *ida, unsigned int min, gfp_t gfp)
{
	return ida_alloc_range(ida, min, ~0U, gfp);
}
[[nodiscard]] inline int ida_alloc_max(ida *ida, unsigned int max, gfp_t gfp)
{
	return ida_alloc_range(ida, 0, max, gfp);
}

} // namespace zorka
