// The XArray: a sparse array from unsigned long indices to pointer-sized
// entries, a radix tree of 64-slot nodes.
//
// Readers walk it under RCU only; writers hold xa_lock. Every slot and the
// head are published with release stores once what they point to is
// complete, and nodes are freed after a grace period, with their slots
// turned into retry entries first so that a reader still inside restarts.
//
// Entries are ordinary pointers (at least 4-byte aligned), value entries
// (small integers) or internal entries (siblings of a multi-index entry,
// retry, zero, node and error entries), told apart by their two low bits.
#pragma once

#include <zorka/bug.h>
#include <zorka/compiler.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/gfp.h>
#include <zorka/list.h>
#include <zorka/rcupdate.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

constexpr unsigned int BITS_PER_XA_VALUE = 63;

// ---- entries ----

inline void *xa_mk_value(unsigned long v)
{
	WARN_ON((long)v < 0);
	return (void *)((v << 1) | 1);
}

inline unsigned long xa_to_value(const void *entry) { return (unsigned long)entry >> 1; }
inline bool xa_is_value(const void *entry) { return (unsigned long)entry & 1; }

inline void *xa_mk_internal(unsigned long v) { return (void *)((v << 2) | 2); }
inline unsigned long xa_to_internal(const void *entry) { return (unsigned long)entry >> 2; }
inline bool xa_is_internal(const void *entry) { return ((unsigned long)entry & 3) == 2; }

#define XA_RETRY_ENTRY ::zorka::xa_mk_internal(256)
#define XA_ZERO_ENTRY  ::zorka::xa_mk_internal(257)

inline bool xa_is_zero(const void *entry) { return entry == XA_ZERO_ENTRY; }
inline bool xa_is_retry(const void *entry) { return entry == XA_RETRY_ENTRY; }

// Error entries: -MAX_ERRNO..-1, only in a cursor or as a result.
inline bool xa_is_err(const void *entry)
{
	return unlikely(xa_is_internal(entry) &&
			(unsigned long)entry >= (unsigned long)xa_mk_internal(-MAX_ERRNO));
}

inline int xa_err(const void *entry)
{
	if (xa_is_err(entry))
		return (int)((long)entry >> 2);
	return 0;
}

#define XA_ERROR(err) ((::zorka::xa_node *)((((unsigned long)(long)(err)) << 2) | 2UL))

// Retry, zero and sibling entries: only the cursor interface may store them.
inline bool xa_is_advanced(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry <= (unsigned long)XA_RETRY_ENTRY;
}

// ---- nodes ----

constexpr unsigned int XA_CHUNK_SHIFT = 6;
constexpr unsigned long XA_CHUNK_SIZE = 1UL << XA_CHUNK_SHIFT;
constexpr unsigned long XA_CHUNK_MASK = XA_CHUNK_SIZE - 1;
constexpr unsigned int XA_MAX_MARKS = 3;
constexpr unsigned int XA_MARK_LONGS = 1;

using xa_mark_t = unsigned int;
constexpr xa_mark_t XA_MARK_0 = 0;
constexpr xa_mark_t XA_MARK_1 = 1;
constexpr xa_mark_t XA_MARK_2 = 2;
constexpr xa_mark_t XA_PRESENT = 8;
constexpr xa_mark_t XA_MARK_MAX = XA_MARK_2;
constexpr xa_mark_t XA_FREE_MARK = XA_MARK_0;

struct xarray;

struct xa_node {
	u8 shift;     // index bits below this level
	u8 offset;    // slot in the parent
	u8 count;     // non-NULL slots, siblings included
	u8 nr_values; // value entries
	xa_node *parent;
	xarray *array; // XA_RCU_FREE once taken out
	union {
		list_head private_list;
		rcu_head rcu;
	};
	void *slots[XA_CHUNK_SIZE];
	union {
		unsigned long tags[XA_MAX_MARKS][XA_MARK_LONGS];
		unsigned long marks[XA_MAX_MARKS][XA_MARK_LONGS];
	};
};
static_assert(sizeof(unsigned long) * 8 == XA_CHUNK_SIZE, "one mark word per node");
static_assert(sizeof(list_head) == sizeof(rcu_head));

#define XA_RCU_FREE ((::zorka::xarray *)1)

inline void *xa_mk_node(const xa_node *node) { return (void *)((unsigned long)node | 2); }
inline xa_node *xa_to_node(const void *entry) { return (xa_node *)((unsigned long)entry - 2); }
inline bool xa_is_node(const void *entry) { return xa_is_internal(entry) && (unsigned long)entry > 4096; }

inline void *xa_mk_sibling(unsigned int offset) { return xa_mk_internal(offset); }
inline unsigned long xa_to_sibling(const void *entry) { return xa_to_internal(entry); }
inline bool xa_is_sibling(const void *entry)
{
	return xa_is_internal(entry) && entry < xa_mk_sibling(XA_CHUNK_SIZE - 1);
}

// ---- the array ----

constexpr gfp_t XA_FLAGS_LOCK_IRQ = 1;
constexpr gfp_t XA_FLAGS_LOCK_BH = 2;
constexpr gfp_t XA_FLAGS_TRACK_FREE = 4;
constexpr gfp_t XA_FLAGS_ZERO_BUSY = 8;
constexpr gfp_t XA_FLAGS_ALLOC_WRAPPED = 16;
constexpr gfp_t XA_FLAGS_ACCOUNT = 32;
constexpr unsigned int XA_FLAGS_MARK_SHIFT = 28;
constexpr gfp_t XA_FLAGS_MARK(xa_mark_t mark) { return 1U << (XA_FLAGS_MARK_SHIFT + mark); }
constexpr gfp_t XA_FLAGS_ALLOC = XA_FLAGS_TRACK_FREE | XA_FLAGS_MARK(XA_FREE_MARK);
constexpr gfp_t XA_FLAGS_ALLOC1 = XA_FLAGS_TRACK_FREE | XA_FLAGS_ZERO_BUSY;

// Lock types in the two low bits of xa_flags.
constexpr unsigned int XA_LOCK_IRQ = 1;
constexpr unsigned int XA_LOCK_BH = 2;

struct xarray {
	spinlock_t xa_lock;
	gfp_t xa_flags;
	void *xa_head;
};
static_assert(sizeof(gfp_t) == 4);

#define XARRAY_INIT(name, flags) { __SPIN_LOCK_UNLOCKED(name.xa_lock), flags, nullptr }
#define DEFINE_XARRAY_FLAGS(name, flags) ::zorka::xarray name = XARRAY_INIT(name, flags)
#define DEFINE_XARRAY(name) DEFINE_XARRAY_FLAGS(name, 0)
#define DEFINE_XARRAY_ALLOC(name) DEFINE_XARRAY_FLAGS(name, ::zorka::XA_FLAGS_ALLOC)
#define DEFINE_XARRAY_ALLOC1(name) DEFINE_XARRAY_FLAGS(name, ::zorka::XA_FLAGS_ALLOC1)

inline void xa_init_flags(xarray *xa, gfp_t flags)
{
	spin_lock_init(&xa->xa_lock);
	xa->xa_flags = flags;
	xa->xa_head = nullptr;
}

inline void xa_init(xarray *xa) { xa_init_flags(xa, 0); }

inline bool xa_empty(const xarray *xa) { return __atomic_load_n(&xa->xa_head, __ATOMIC_RELAXED) == nullptr; }

inline bool xa_marked(const xarray *xa, xa_mark_t mark)
{
	return READ_ONCE(xa->xa_flags) & XA_FLAGS_MARK(mark);
}

// A range for allocation: both ends included.
struct xa_limit {
	u32 max;
	u32 min;
};

#define XA_LIMIT(_min, _max) (::zorka::xa_limit{(_max), (_min)})
constexpr xa_limit xa_limit_32b = {0xffffffffU, 0};
constexpr xa_limit xa_limit_31b = {0x7fffffffU, 0};
constexpr xa_limit xa_limit_16b = {0xffffU, 0};

// Locking. There are no bottom halves yet: the BH forms take the plain lock.
#define xa_trylock(xa)   ::zorka::spin_trylock(&(xa)->xa_lock)
#define xa_lock(xa)      ::zorka::spin_lock(&(xa)->xa_lock)
#define xa_unlock(xa)    ::zorka::spin_unlock(&(xa)->xa_lock)
#define xa_lock_bh(xa)   ::zorka::spin_lock(&(xa)->xa_lock)
#define xa_unlock_bh(xa) ::zorka::spin_unlock(&(xa)->xa_lock)
#define xa_lock_irq(xa)  ::zorka::spin_lock_irq(&(xa)->xa_lock)
#define xa_unlock_irq(xa) ::zorka::spin_unlock_irq(&(xa)->xa_lock)
#define xa_lock_irqsave(xa, flags) spin_lock_irqsave(&(xa)->xa_lock, flags)
#define xa_unlock_irqrestore(xa, flags) spin_unlock_irqrestore(&(xa)->xa_lock, flags)

// ---- normal interface ----

void *xa_load(xarray *xa, unsigned long index);
void *xa_store(xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *xa_erase(xarray *xa, unsigned long index);
void *xa_store_range(xarray *xa, unsigned long first, unsigned long last, void *entry, gfp_t gfp);
int xa_get_order(xarray *xa, unsigned long index);
bool xa_get_mark(xarray *xa, unsigned long index, xa_mark_t mark);
void xa_set_mark(xarray *xa, unsigned long index, xa_mark_t mark);
void xa_clear_mark(xarray *xa, unsigned long index, xa_mark_t mark);
void *xa_find(xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
void *xa_find_after(xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
unsigned int xa_extract(xarray *xa, void **dst, unsigned long start, unsigned long max,
			unsigned int n, xa_mark_t filter);
void xa_destroy(xarray *xa);

// With xa_lock held; may drop and retake it to allocate.
void *__xa_erase(xarray *xa, unsigned long index);
void *__xa_store(xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *__xa_cmpxchg(xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp);
[[nodiscard]] int __xa_insert(xarray *xa, unsigned long index, void *entry, gfp_t gfp);
[[nodiscard]] int __xa_alloc(xarray *xa, u32 *id, void *entry, xa_limit limit, gfp_t gfp);
[[nodiscard]] int __xa_alloc_cyclic(xarray *xa, u32 *id, void *entry, xa_limit limit, u32 *next,
				   gfp_t gfp);
void __xa_set_mark(xarray *xa, unsigned long index, xa_mark_t mark);
void __xa_clear_mark(xarray *xa, unsigned long index, xa_mark_t mark);

inline void *xa_cmpxchg(xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	void *curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock(xa);
	return curr;
}

[[nodiscard]] inline int xa_insert(xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_insert(xa, index, entry, gfp);
	xa_unlock(xa);
	return err;
}

[[nodiscard]] inline int xa_alloc(xarray *xa, u32 *id, void *entry, xa_limit limit, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock(xa);
	return err;
}

[[nodiscard]] inline int xa_alloc_cyclic(xarray *xa, u32 *id, void *entry, xa_limit limit, u32 *next,
					gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc_cyclic(xa, id, entry, limit, next, gfp);
	xa_unlock(xa);
	return err;
}

// Every present entry from *start up to max, in index order.
#define xa_for_each_range(xa, index, entry, start, last)			\
	for (index = start, entry = ::zorka::xa_find(xa, &index, last, ::zorka::XA_PRESENT); \
	     entry; entry = ::zorka::xa_find_after(xa, &index, last, ::zorka::XA_PRESENT))
#define xa_for_each_start(xa, index, entry, start) \
	xa_for_each_range(xa, index, entry, start, ~0UL)
#define xa_for_each(xa, index, entry) xa_for_each_start(xa, index, entry, 0)
#define xa_for_each_marked(xa, index, entry, filter)				\
	for (index = 0, entry = ::zorka::xa_find(xa, &index, ~0UL, filter);	\
	     entry; entry = ::zorka::xa_find_after(xa, &index, ~0UL, filter))

// ---- advanced interface ----

using xa_update_node_t = void (*)(xa_node *node);

// A cursor. xa_node is the node holding the slot, or NULL (the head), or one
// of the states below, or an error entry.
struct xa_state {
	xarray *xa;
	unsigned long xa_index;
	unsigned char xa_shift;
	unsigned char xa_sibs;
	unsigned char xa_offset;
	unsigned char xa_pad;
	struct xa_node *xa_node;
	struct xa_node *xa_alloc;
	xa_update_node_t xa_update;
};

#define XAS_BOUNDS  ((::zorka::xa_node *)1UL)
#define XAS_RESTART ((::zorka::xa_node *)3UL)

#define __XA_STATE(array, index, shift, sibs) \
	{ array, index, shift, sibs, 0, 0, XAS_RESTART, nullptr, nullptr }
#define XA_STATE(name, array, index) ::zorka::xa_state name = __XA_STATE(array, index, 0, 0)
#define XA_STATE_ORDER(name, array, index, order)				\
	::zorka::xa_state name = __XA_STATE(array,				\
		(index) >> (order) << (order),					\
		(order) - ((order) % ::zorka::XA_CHUNK_SHIFT),			\
		(1U << ((order) % ::zorka::XA_CHUNK_SHIFT)) - 1)

#define xas_marked(xas, mark) ::zorka::xa_marked((xas)->xa, (mark))
#define xas_trylock(xas)  xa_trylock((xas)->xa)
#define xas_lock(xas)     xa_lock((xas)->xa)
#define xas_unlock(xas)   xa_unlock((xas)->xa)
#define xas_lock_bh(xas)  xa_lock_bh((xas)->xa)
#define xas_unlock_bh(xas) xa_unlock_bh((xas)->xa)
#define xas_lock_irq(xas) xa_lock_irq((xas)->xa)
#define xas_unlock_irq(xas) xa_unlock_irq((xas)->xa)
#define xas_lock_irqsave(xas, flags) xa_lock_irqsave((xas)->xa, flags)
#define xas_unlock_irqrestore(xas, flags) xa_unlock_irqrestore((xas)->xa, flags)

inline int xas_error(const xa_state *xas) { return xa_err(xas->xa_node); }

inline void xas_set_err(xa_state *xas, long err) { xas->xa_node = XA_ERROR(err); }

// Bounds, restart or error.
inline bool xas_invalid(const xa_state *xas) { return (unsigned long)xas->xa_node & 3; }
inline bool xas_valid(const xa_state *xas) { return !xas_invalid(xas); }
inline bool xas_is_node(const xa_state *xas) { return xas_valid(xas) && xas->xa_node; }
inline bool xas_not_node(const xa_node *node) { return ((unsigned long)node & 3) || !node; }
// Restart or error: the index must not move.
inline bool xas_frozen(const xa_node *node) { return (unsigned long)node & 2; }
// NULL, bounds or restart: the walk starts at the head.
inline bool xas_top(const xa_node *node) { return node <= XAS_RESTART; }

inline void xas_reset(xa_state *xas) { xas->xa_node = XAS_RESTART; }

// A retry entry restarts the walk; a zero entry is skipped.
inline bool xas_retry(xa_state *xas, const void *entry)
{
	if (xa_is_zero(entry))
		return true;
	if (!xa_is_retry(entry))
		return false;
	xas_reset(xas);
	return true;
}

inline void xas_set(xa_state *xas, unsigned long index)
{
	xas->xa_index = index;
	xas->xa_node = XAS_RESTART;
}

inline void xas_set_order(xa_state *xas, unsigned long index, unsigned int order)
{
	xas->xa_index = order < 64 ? (index >> order) << order : 0;
	xas->xa_shift = order - (order % XA_CHUNK_SHIFT);
	xas->xa_sibs = (1 << (order % XA_CHUNK_SHIFT)) - 1;
	xas->xa_node = XAS_RESTART;
}

inline void xas_set_update(xa_state *xas, xa_update_node_t update) { xas->xa_update = update; }

inline void *xa_head(const xarray *xa) { return __atomic_load_n(&xa->xa_head, __ATOMIC_ACQUIRE); }

inline void *xa_entry(const xa_node *node, unsigned int offset)
{
	return __atomic_load_n(&node->slots[offset], __ATOMIC_ACQUIRE);
}

// The entry at the cursor again, from its node.
inline void *xas_reload(xa_state *xas)
{
	xa_node *node = xas->xa_node;
	if (!node)
		return xa_head(xas->xa);
	unsigned int offset = (xas->xa_index >> node->shift) & XA_CHUNK_MASK;
	void *entry = xa_entry(node, offset);
	if (!xa_is_sibling(entry))
		return entry;
	return xa_entry(node, xa_to_sibling(entry));
}

void *xas_load(xa_state *xas);
void *xas_store(xa_state *xas, void *entry);
void *xas_find(xa_state *xas, unsigned long max);
void *xas_find_marked(xa_state *xas, unsigned long max, xa_mark_t mark);
void *xas_find_conflict(xa_state *xas);
bool xas_get_mark(const xa_state *xas, xa_mark_t mark);
void xas_set_mark(const xa_state *xas, xa_mark_t mark);
void xas_clear_mark(const xa_state *xas, xa_mark_t mark);
void xas_init_marks(const xa_state *xas);
bool xas_nomem(xa_state *xas, gfp_t gfp);
bool __xas_nomem(xa_state *xas, gfp_t gfp);
void xas_pause(xa_state *xas);
void xas_create_range(xa_state *xas);
void xas_split_alloc(xa_state *xas, void *entry, unsigned int order, gfp_t gfp);
void xas_split(xa_state *xas, void *entry, unsigned int order);
void *__xas_next(xa_state *xas);
void *__xas_prev(xa_state *xas);
void xa_delete_node(xa_node *node, xa_update_node_t update);

// The next present entry up to max; stays in the current leaf when it can.
inline void *xas_next_entry(xa_state *xas, unsigned long max)
{
	xa_node *node = xas->xa_node;
	if (unlikely(xas_not_node(node) || node->shift ||
		     xas->xa_offset != (xas->xa_index & XA_CHUNK_MASK)))
		return xas_find(xas, max);
	void *entry;
	do {
		if (unlikely(xas->xa_index >= max))
			return xas_find(xas, max);
		if (unlikely(xas->xa_offset == XA_CHUNK_MASK))
			return xas_find(xas, max);
		entry = xa_entry(node, xas->xa_offset + 1);
		if (unlikely(xa_is_internal(entry)))
			return xas_find(xas, max);
		xas->xa_offset++;
		xas->xa_index++;
	} while (!entry);
	return entry;
}

inline void *xas_next(xa_state *xas)
{
	xa_node *node = xas->xa_node;
	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == XA_CHUNK_MASK))
		return __xas_next(xas);
	xas->xa_index++;
	xas->xa_offset++;
	return xa_entry(node, xas->xa_offset);
}

inline void *xas_prev(xa_state *xas)
{
	xa_node *node = xas->xa_node;
	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == 0))
		return __xas_prev(xas);
	xas->xa_index--;
	xas->xa_offset--;
	return xa_entry(node, xas->xa_offset);
}

#define xas_for_each(xas, entry, max)						\
	for (entry = ::zorka::xas_find(xas, max); entry;			\
	     entry = ::zorka::xas_next_entry(xas, max))
#define xas_for_each_marked(xas, entry, max, mark)				\
	for (entry = ::zorka::xas_find_marked(xas, max, mark); entry;		\
	     entry = ::zorka::xas_find_marked(xas, max, mark))
#define xas_for_each_conflict(xas, entry)					\
	while ((entry = ::zorka::xas_find_conflict(xas)))

// The node cache, shared with the radix-tree interface.
struct kmem_cache;
extern kmem_cache *radix_tree_node_cachep;
void radix_tree_node_rcu_free(rcu_head *head);

} // namespace zorka
