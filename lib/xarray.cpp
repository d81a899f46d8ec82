// The XArray.
#include <limits.h>

#include <zorka/bug.h>
#include <zorka/rcupdate.h>
#include <zorka/slab.h>
#include <zorka/string.h>
#include <zorka/utility.h>
#include <zorka/xarray.h>

namespace zorka {

namespace {

// ---- small helpers ----

inline bool xa_track_free(const xarray *xa) { return xa->xa_flags & XA_FLAGS_TRACK_FREE; }
inline bool xa_zero_busy(const xarray *xa) { return xa->xa_flags & XA_FLAGS_ZERO_BUSY; }
inline unsigned int xa_lock_type(const xarray *xa) { return xa->xa_flags & 3; }

// Flags are read by lock-free readers (xa_marked): single stores.
inline void xa_mark_set(xarray *xa, xa_mark_t mark)
{
	if (!(xa->xa_flags & XA_FLAGS_MARK(mark)))
		WRITE_ONCE(xa->xa_flags, xa->xa_flags | XA_FLAGS_MARK(mark));
}

inline void xa_mark_clear(xarray *xa, xa_mark_t mark)
{
	if (xa->xa_flags & XA_FLAGS_MARK(mark))
		WRITE_ONCE(xa->xa_flags, xa->xa_flags & ~XA_FLAGS_MARK(mark));
}

inline void xa_publish(void **slot, void *entry) { __atomic_store_n(slot, entry, __ATOMIC_RELEASE); }

inline void *xa_entry_locked(const xa_node *node, unsigned int offset)
{
	return __atomic_load_n(&node->slots[offset], __ATOMIC_RELAXED);
}

inline void *xa_head_locked(const xarray *xa) { return __atomic_load_n(&xa->xa_head, __ATOMIC_RELAXED); }

inline xa_node *xa_parent(const xa_node *node) { return __atomic_load_n(&node->parent, __ATOMIC_ACQUIRE); }

inline void xa_set_parent(xa_node *node, xa_node *parent)
{
	__atomic_store_n(&node->parent, parent, __ATOMIC_RELEASE);
}

// Marks are read by lock-free searches and written only under the lock.
inline unsigned long node_mark_word(const xa_node *node, xa_mark_t mark)
{
	return __atomic_load_n(&node->marks[mark][0], __ATOMIC_RELAXED);
}

inline void node_mark_store(xa_node *node, xa_mark_t mark, unsigned long word)
{
	__atomic_store_n(&node->marks[mark][0], word, __ATOMIC_RELAXED);
}

inline bool node_get_mark(const xa_node *node, unsigned int offset, xa_mark_t mark)
{
	return (node_mark_word(node, mark) >> offset) & 1;
}

// Returns whether the mark was set already.
inline bool node_set_mark(xa_node *node, unsigned int offset, xa_mark_t mark)
{
	unsigned long word = node_mark_word(node, mark);
	if (word & (1UL << offset))
		return true;
	node_mark_store(node, mark, word | (1UL << offset));
	return false;
}

// Returns whether the mark was set.
inline bool node_clear_mark(xa_node *node, unsigned int offset, xa_mark_t mark)
{
	unsigned long word = node_mark_word(node, mark);
	if (!(word & (1UL << offset)))
		return false;
	node_mark_store(node, mark, word & ~(1UL << offset));
	return true;
}

inline bool node_any_mark(const xa_node *node, xa_mark_t mark) { return node_mark_word(node, mark) != 0; }

inline void node_mark_all(xa_node *node, xa_mark_t mark) { node_mark_store(node, mark, ~0UL); }

// Bits first..first+n-1 (n may be 64).
inline unsigned long bit_range(unsigned int first, unsigned int n)
{
	unsigned long bits = n >= 64 ? ~0UL : (1UL << n) - 1;
	return bits << first;
}

inline unsigned int get_offset(unsigned long index, const xa_node *node)
{
	return (index >> node->shift) & XA_CHUNK_MASK;
}

inline void xas_set_offset(xa_state *xas) { xas->xa_offset = get_offset(xas->xa_index, xas->xa_node); }

// The index of slot `offset` at the cursor's node level.
inline void xas_move_index(xa_state *xas, unsigned long offset)
{
	unsigned int shift = xas->xa_node->shift;
	// Clears this level's bits and every bit below.
	xas->xa_index &= ~XA_CHUNK_MASK << shift;
	xas->xa_index += offset << shift;
}

inline void xas_next_offset(xa_state *xas)
{
	xas->xa_offset++;
	xas_move_index(xas, xas->xa_offset);
}

inline void *set_bounds(xa_state *xas)
{
	xas->xa_node = XAS_BOUNDS;
	return nullptr;
}

inline void xas_update(xa_state *xas, xa_node *node)
{
	if (xas->xa_update)
		xas->xa_update(node);
}

// Number of indices the cursor covers (0 for the whole index space).
inline unsigned long xas_size(const xa_state *xas)
{
	return (xas->xa_sibs + 1UL) << xas->xa_shift;
}

// The highest index the store needs; a multi-index range starting at 0
// needs one more so that it lands in a node, never in the head.
unsigned long xas_max(const xa_state *xas)
{
	unsigned long max = xas->xa_index;
	if (xas->xa_shift || xas->xa_sibs) {
		unsigned long mask = xas_size(xas) - 1;
		max |= mask;
		if (mask == max && max != ULONG_MAX)
			max++;
	}
	return max;
}

// Highest index a head entry can hold.
inline unsigned long max_index(const void *entry)
{
	if (!xa_is_node(entry))
		return 0;
	return (XA_CHUNK_SIZE << xa_to_node(entry)->shift) - 1;
}

void xa_node_free(xa_node *node)
{
	WARN_ON_ONCE(!list_empty(&node->private_list));
	node->array = XA_RCU_FREE;
	call_rcu(&node->rcu, radix_tree_node_rcu_free);
}

// Back to the cache in the constructor's state.
void xa_node_free_unused(xa_node *node)
{
	memset(node, 0, sizeof(*node));
	INIT_LIST_HEAD(&node->private_list);
	kmem_cache_free(radix_tree_node_cachep, node);
}

// Frees the cursor's unused preallocated nodes.
void xas_destroy(xa_state *xas)
{
	xa_node *node = xas->xa_alloc;
	while (node) {
		xa_node *next = node->parent;
		xa_node_free_unused(node);
		xas->xa_alloc = node = next;
	}
}

gfp_t xa_node_gfp(const xarray *xa, gfp_t gfp)
{
	if (xa->xa_flags & XA_FLAGS_ACCOUNT)
		gfp |= __GFP_ACCOUNT;
	return gfp;
}

void xas_lock_type(xa_state *xas, unsigned int lock_type) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (lock_type == XA_LOCK_IRQ)
		xas_lock_irq(xas);
	else if (lock_type == XA_LOCK_BH)
		xas_lock_bh(xas);
	else
		xas_lock(xas);
}

void xas_unlock_type(xa_state *xas, unsigned int lock_type) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (lock_type == XA_LOCK_IRQ)
		xas_unlock_irq(xas);
	else if (lock_type == XA_LOCK_BH)
		xas_unlock_bh(xas);
	else
		xas_unlock(xas);
}

// ---- walking ----

void *xas_start(xa_state *xas)
{
	if (xas_valid(xas))
		return xas_reload(xas);
	if (xas_error(xas))
		return nullptr;

	void *entry = xa_head(xas->xa);
	if (!xa_is_node(entry)) {
		if (xas->xa_index)
			return set_bounds(xas);
	} else if ((xas->xa_index >> xa_to_node(entry)->shift) > XA_CHUNK_MASK) {
		return set_bounds(xas);
	}
	xas->xa_node = nullptr;
	return entry;
}

void *xas_descend(xa_state *xas, xa_node *node)
{
	unsigned int offset = get_offset(xas->xa_index, node);
	void *entry = xa_entry(node, offset);

	xas->xa_node = node;
	while (xa_is_sibling(entry)) {
		offset = xa_to_sibling(entry);
		entry = xa_entry(node, offset);
		// A sibling that now names a node: the entry was split under us.
		if (node->shift && xa_is_node(entry))
			entry = XA_RETRY_ENTRY;
	}
	xas->xa_offset = offset;
	return entry;
}

// ---- allocation ----

xa_node *xas_alloc(xa_state *xas, unsigned int shift)
{
	xa_node *parent = xas->xa_node;
	xa_node *node = xas->xa_alloc;

	if (xas_invalid(xas))
		return nullptr;

	if (node) {
		xas->xa_alloc = node->parent;
	} else {
		gfp_t gfp = xa_node_gfp(xas->xa, GFP_NOWAIT | __GFP_NOWARN);
		node = (xa_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp);
		if (!node) {
			xas_set_err(xas, -ENOMEM);
			return nullptr;
		}
	}

	if (parent) {
		node->offset = xas->xa_offset;
		parent->count++;
		BUG_ON(parent->count > XA_CHUNK_SIZE);
		xas_update(xas, parent);
	} else {
		node->offset = 0;
	}
	node->shift = shift;
	node->count = 0;
	node->nr_values = 0;
	node->parent = parent;
	node->array = xas->xa;
	return node;
}

// Adds nodes on top until the head covers the cursor's range. Returns the
// shift the walk down starts from, or -ENOMEM.
int xas_expand(xa_state *xas, void *head)
{
	xarray *xa = xas->xa;
	xa_node *node = nullptr;
	unsigned int shift = 0;
	unsigned long max = xas_max(xas);

	if (!head) {
		if (max == 0)
			return 0;
		while ((max >> shift) >= XA_CHUNK_SIZE)
			shift += XA_CHUNK_SHIFT;
		return shift + XA_CHUNK_SHIFT;
	} else if (xa_is_node(head)) {
		node = xa_to_node(head);
		shift = node->shift + XA_CHUNK_SHIFT;
	}
	xas->xa_node = nullptr;

	while (max > max_index(head)) {
		BUG_ON(shift > 64);
		node = xas_alloc(xas, shift);
		if (!node)
			return -ENOMEM;

		node->count = 1;
		if (xa_is_value(head))
			node->nr_values = 1;
		node->slots[0] = head;

		for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
			if (xa_track_free(xa) && mark == XA_FREE_MARK) {
				node_mark_all(node, XA_FREE_MARK);
				if (!xa_marked(xa, XA_FREE_MARK)) {
					node_clear_mark(node, 0, XA_FREE_MARK);
					xa_mark_set(xa, XA_FREE_MARK);
				}
			} else if (xa_marked(xa, mark)) {
				node_set_mark(node, 0, mark);
			}
		}

		if (xa_is_node(head)) {
			xa_to_node(head)->offset = 0;
			xa_set_parent(xa_to_node(head), node);
		}
		head = xa_mk_node(node);
		xa_publish(&xa->xa_head, head);
		xas_update(xas, node);
		shift += XA_CHUNK_SHIFT;
	}

	xas->xa_node = node;
	return shift;
}

// Creates the path to the cursor's slot and returns the entry there.
void *xas_create(xa_state *xas, bool allow_root)
{
	xarray *xa = xas->xa;
	void *entry;
	void **slot;
	xa_node *node = xas->xa_node;
	int shift;
	unsigned int order = xas->xa_shift;

	if (xas_top(node)) {
		entry = xa_head_locked(xa);
		xas->xa_node = nullptr;
		// An empty head of such an array is a zero entry at index 0.
		if (!entry && xa_zero_busy(xa))
			entry = XA_ZERO_ENTRY;
		shift = xas_expand(xas, entry);
		if (shift < 0)
			return nullptr;
		if (!shift && !allow_root)
			shift = XA_CHUNK_SHIFT;
		entry = xa_head_locked(xa);
		slot = &xa->xa_head;
	} else if (xas_error(xas)) {
		return nullptr;
	} else if (node) {
		unsigned int offset = xas->xa_offset;
		shift = node->shift;
		entry = xa_entry_locked(node, offset);
		slot = &node->slots[offset];
	} else {
		shift = 0;
		entry = xa_head_locked(xa);
		slot = &xa->xa_head;
	}

	while (shift > (int)order) {
		shift -= XA_CHUNK_SHIFT;
		if (!entry) {
			node = xas_alloc(xas, shift);
			if (!node)
				break;
			if (xa_track_free(xa))
				node_mark_all(node, XA_FREE_MARK);
			xa_publish(slot, xa_mk_node(node));
		} else if (xa_is_node(entry)) {
			node = xa_to_node(entry);
		} else {
			break;
		}
		entry = xas_descend(xas, node);
		slot = &node->slots[xas->xa_offset];
	}
	return entry;
}

// ---- freeing ----

// Frees a detached subtree; readers still inside meet retry entries.
void xas_free_nodes(xa_state *xas, xa_node *top)
{
	unsigned int offset = 0;
	xa_node *node = top;

	for (;;) {
		void *entry = xa_entry_locked(node, offset);

		if (node->shift && xa_is_node(entry)) {
			node = xa_to_node(entry);
			offset = 0;
			continue;
		}
		if (entry)
			xa_publish(&node->slots[offset], XA_RETRY_ENTRY);
		offset++;
		while (offset == XA_CHUNK_SIZE) {
			xa_node *parent = node->parent;
			offset = node->offset + 1;
			node->count = 0;
			node->nr_values = 0;
			xas_update(xas, node);
			xa_node_free(node);
			if (node == top)
				return;
			node = parent;
		}
	}
}

// The top node holds only slot 0: lift that into the head.
void xas_shrink(xa_state *xas)
{
	xarray *xa = xas->xa;
	xa_node *node = xas->xa_node;

	for (;;) {
		BUG_ON(node->count > XA_CHUNK_SIZE);
		if (node->count != 1)
			break;
		void *entry = xa_entry_locked(node, 0);
		if (!entry)
			break;
		if (!xa_is_node(entry) && node->shift)
			break;
		if (xa_is_zero(entry) && xa_zero_busy(xa))
			entry = nullptr;
		xas->xa_node = XAS_BOUNDS;

		xa_publish(&xa->xa_head, entry);
		if (xa_track_free(xa) && !node_get_mark(node, 0, XA_FREE_MARK))
			xa_mark_clear(xa, XA_FREE_MARK);

		node->count = 0;
		node->nr_values = 0;
		if (!xa_is_node(entry))
			xa_publish(&node->slots[0], XA_RETRY_ENTRY);
		xas_update(xas, node);
		xa_node_free(node);
		if (!xa_is_node(entry))
			break;
		node = xa_to_node(entry);
		xa_set_parent(node, nullptr);
	}
}

// Frees the cursor's node if it is empty, then its ancestors as they empty.
void xas_delete_node(xa_state *xas)
{
	xa_node *node = xas->xa_node;

	for (;;) {
		BUG_ON(node->count > XA_CHUNK_SIZE);
		if (node->count)
			break;

		xa_node *parent = node->parent;
		xas->xa_node = parent;
		xas->xa_offset = node->offset;
		xa_node_free(node);

		if (!parent) {
			xa_publish(&xas->xa->xa_head, nullptr);
			// An empty head reads as index 0 taken in such an array.
			if (xa_zero_busy(xas->xa))
				xa_mark_clear(xas->xa, XA_FREE_MARK);
			xas->xa_node = XAS_BOUNDS;
			return;
		}

		xa_publish(&parent->slots[xas->xa_offset], nullptr);
		parent->count--;
		BUG_ON(parent->count > XA_CHUNK_SIZE);
		node = parent;
		xas_update(xas, node);
	}

	if (!node->parent)
		xas_shrink(xas);
}

void update_node(xa_state *xas, xa_node *node, int count, int values)
{
	if (!node || (!count && !values))
		return;

	node->count += count;
	node->nr_values += values;
	BUG_ON(node->count > XA_CHUNK_SIZE);
	BUG_ON(node->nr_values > XA_CHUNK_SIZE);
	xas_update(xas, node);
	if (count < 0)
		xas_delete_node(xas);
}

// Gathers the marks of a multi-slot store's slots on its first slot.
void xas_squash_marks(const xa_state *xas)
{
	unsigned long others = bit_range(xas->xa_offset + 1, xas->xa_sibs);

	for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
		unsigned long word = node_mark_word(xas->xa_node, mark);
		if (word & others)
			node_mark_store(xas->xa_node, mark, (word | (1UL << xas->xa_offset)) & ~others);
	}
}

inline bool xas_sibling(const xa_state *xas)
{
	const xa_node *node = xas->xa_node;
	if (!node)
		return false;
	unsigned long mask = (XA_CHUNK_SIZE << node->shift) - 1;
	return (xas->xa_index & mask) > ((unsigned long)xas->xa_offset << node->shift);
}

inline unsigned int xas_find_chunk(const xa_state *xas, bool advance, xa_mark_t mark)
{
	unsigned int offset = xas->xa_offset + advance;
	if (offset < XA_CHUNK_SIZE) {
		unsigned long data = node_mark_word(xas->xa_node, mark) & (~0UL << offset);
		if (data)
			return __builtin_ctzl(data);
	}
	return XA_CHUNK_SIZE;
}

void *xas_result(const xa_state *xas, void *curr)
{
	if (xa_is_zero(curr))
		return nullptr;
	if (xas_error(xas))
		curr = xas->xa_node;
	return curr;
}

} // namespace

// ---- cursor interface ----

void *xas_load(xa_state *xas)
{
	void *entry = xas_start(xas);

	while (xa_is_node(entry)) {
		xa_node *node = xa_to_node(entry);
		if (xas->xa_shift > node->shift)
			break;
		entry = xas_descend(xas, node);
		if (node->shift == 0)
			break;
	}
	return entry;
}

void *xas_store(xa_state *xas, void *entry)
{
	xa_node *node;
	void **slot = &xas->xa->xa_head;
	unsigned int offset, max;
	int count = 0;
	int values = 0;
	void *first, *next;
	bool value = xa_is_value(entry);

	if (entry) {
		bool allow_root = !xa_is_node(entry) && !xa_is_zero(entry);
		first = xas_create(xas, allow_root);
	} else {
		first = xas_load(xas);
	}

	if (xas_invalid(xas))
		return first;
	node = xas->xa_node;
	if (node && xas->xa_shift < node->shift)
		xas->xa_sibs = 0;
	if (first == entry && !xas->xa_sibs)
		return first;

	next = first;
	offset = xas->xa_offset;
	max = xas->xa_offset + xas->xa_sibs;
	if (node) {
		slot = &node->slots[offset];
		if (xas->xa_sibs)
			xas_squash_marks(xas);
		// A store inside a larger multi-index entry replaces all of it,
		// so its siblings past the range must be counted too.
		while (entry && max < XA_CHUNK_MASK && xa_entry_locked(node, max + 1) == xa_mk_sibling(offset))
			max++;
	}
	if (!entry)
		xas_init_marks(xas);

	for (;;) {
		xa_publish(slot, entry);
		if (xa_is_node(next) && (!node || node->shift))
			xas_free_nodes(xas, xa_to_node(next));
		if (!node)
			break;
		count += !next - !entry;
		values += !xa_is_value(first) - !value;
		if (entry) {
			if (offset == max)
				break;
			if (!xa_is_sibling(entry))
				entry = xa_mk_sibling(xas->xa_offset);
		} else {
			if (offset == XA_CHUNK_MASK)
				break;
		}
		next = xa_entry_locked(node, ++offset);
		if (!xa_is_sibling(next)) {
			if (!entry && offset > max)
				break;
			first = next;
		}
		slot++;
	}

	update_node(xas, node, count, values);
	return first;
}

bool xas_get_mark(const xa_state *xas, xa_mark_t mark)
{
	if (xas_invalid(xas))
		return false;
	if (!xas->xa_node)
		return xa_marked(xas->xa, mark);
	return node_get_mark(xas->xa_node, xas->xa_offset, mark);
}

void xas_set_mark(const xa_state *xas, xa_mark_t mark)
{
	xa_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset;

	if (xas_invalid(xas))
		return;

	while (node) {
		if (node_set_mark(node, offset, mark))
			return;
		offset = node->offset;
		node = node->parent;
	}

	if (!xa_marked(xas->xa, mark))
		xa_mark_set(xas->xa, mark);
}

void xas_clear_mark(const xa_state *xas, xa_mark_t mark)
{
	xa_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset;

	if (xas_invalid(xas))
		return;

	while (node) {
		if (!node_clear_mark(node, offset, mark))
			return;
		if (node_any_mark(node, mark))
			return;
		offset = node->offset;
		node = node->parent;
	}

	if (xa_marked(xas->xa, mark))
		xa_mark_clear(xas->xa, mark);
}

void xas_init_marks(const xa_state *xas)
{
	for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
		if (xa_track_free(xas->xa) && mark == XA_FREE_MARK)
			xas_set_mark(xas, mark);
		else
			xas_clear_mark(xas, mark);
	}
}

bool xas_nomem(xa_state *xas, gfp_t gfp)
{
	if (xas->xa_node != XA_ERROR(-ENOMEM)) {
		xas_destroy(xas);
		return false;
	}
	xas->xa_alloc = (xa_node *)kmem_cache_alloc(radix_tree_node_cachep, xa_node_gfp(xas->xa, gfp));
	if (!xas->xa_alloc)
		return false;
	xas->xa_alloc->parent = nullptr;
	BUG_ON(!list_empty(&xas->xa_alloc->private_list));
	xas->xa_node = XAS_RESTART;
	return true;
}

// Drops the lock around a sleeping allocation, as the array's lock type says.
bool __xas_nomem(xa_state *xas, gfp_t gfp) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	unsigned int lock_type = xa_lock_type(xas->xa);

	if (xas->xa_node != XA_ERROR(-ENOMEM)) {
		xas_destroy(xas);
		return false;
	}
	gfp = xa_node_gfp(xas->xa, gfp);
	if (gfpflags_allow_blocking(gfp)) {
		xas_unlock_type(xas, lock_type);
		xas->xa_alloc = (xa_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp);
		xas_lock_type(xas, lock_type);
	} else {
		xas->xa_alloc = (xa_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp);
	}
	if (!xas->xa_alloc)
		return false;
	xas->xa_alloc->parent = nullptr;
	BUG_ON(!list_empty(&xas->xa_alloc->private_list));
	xas->xa_node = XAS_RESTART;
	return true;
}

void *xas_find(xa_state *xas, unsigned long max)
{
	void *entry;

	if (xas_error(xas) || xas->xa_node == XAS_BOUNDS)
		return nullptr;
	if (xas->xa_index > max)
		return set_bounds(xas);

	if (!xas->xa_node) {
		xas->xa_index = 1;
		return set_bounds(xas);
	} else if (xas->xa_node == XAS_RESTART) {
		entry = xas_load(xas);
		if (entry || xas_not_node(xas->xa_node))
			return entry;
	} else if (!xas->xa_node->shift && xas->xa_offset != (xas->xa_index & XA_CHUNK_MASK)) {
		xas->xa_offset = ((xas->xa_index - 1) & XA_CHUNK_MASK) + 1;
	}

	xas_next_offset(xas);

	while (xas->xa_node && xas->xa_index <= max) {
		if (unlikely(xas->xa_offset == XA_CHUNK_SIZE)) {
			xas->xa_offset = xas->xa_node->offset + 1;
			xas->xa_node = xa_parent(xas->xa_node);
			continue;
		}

		entry = xa_entry(xas->xa_node, xas->xa_offset);
		if (xa_is_node(entry)) {
			xas->xa_node = xa_to_node(entry);
			xas->xa_offset = 0;
			continue;
		}
		if (entry && !xa_is_sibling(entry))
			return entry;

		xas_next_offset(xas);
	}

	if (!xas->xa_node)
		xas->xa_node = XAS_BOUNDS;
	return nullptr;
}

void *xas_find_marked(xa_state *xas, unsigned long max, xa_mark_t mark)
{
	bool advance = true;
	unsigned int offset;
	void *entry;

	if (xas_error(xas))
		return nullptr;
	if (xas->xa_index > max)
		goto max;

	if (!xas->xa_node) {
		xas->xa_index = 1;
		goto out;
	} else if (xas_top(xas->xa_node)) {
		advance = false;
		entry = xa_head(xas->xa);
		xas->xa_node = nullptr;
		if (xas->xa_index > max_index(entry))
			goto out;
		if (!xa_is_node(entry)) {
			if (xa_marked(xas->xa, mark))
				return entry;
			xas->xa_index = 1;
			goto out;
		}
		xas->xa_node = xa_to_node(entry);
		xas->xa_offset = xas->xa_index >> xas->xa_node->shift;
	}

	while (xas->xa_index <= max) {
		if (unlikely(xas->xa_offset == XA_CHUNK_SIZE)) {
			xas->xa_offset = xas->xa_node->offset + 1;
			xas->xa_node = xa_parent(xas->xa_node);
			if (!xas->xa_node)
				break;
			advance = false;
			continue;
		}

		if (!advance) {
			entry = xa_entry(xas->xa_node, xas->xa_offset);
			if (xa_is_sibling(entry)) {
				xas->xa_offset = xa_to_sibling(entry);
				xas_move_index(xas, xas->xa_offset);
			}
		}

		offset = xas_find_chunk(xas, advance, mark);
		if (offset > xas->xa_offset) {
			advance = false;
			xas_move_index(xas, offset);
			// The index wraps past the top of the index space.
			if (xas->xa_index - 1 >= max)
				goto max;
			xas->xa_offset = offset;
			if (offset == XA_CHUNK_SIZE)
				continue;
		}

		entry = xa_entry(xas->xa_node, xas->xa_offset);
		// A marked slot that reads NULL or a sibling (a racing store):
		// no hit, go on after it.
		if ((!entry && !(xa_track_free(xas->xa) && mark == XA_FREE_MARK)) ||
		    xa_is_sibling(entry)) {
			advance = true;
			continue;
		}
		if (!xa_is_node(entry))
			return entry;
		xas->xa_node = xa_to_node(entry);
		xas_set_offset(xas);
	}

out:
	if (xas->xa_index > max)
		goto max;
	return set_bounds(xas);
max:
	xas->xa_node = XAS_RESTART;
	return nullptr;
}

void *xas_find_conflict(xa_state *xas)
{
	void *curr;

	if (xas_error(xas))
		return nullptr;
	if (!xas->xa_node)
		return nullptr;

	if (xas_top(xas->xa_node)) {
		curr = xas_start(xas);
		if (!curr)
			return nullptr;
		while (xa_is_node(curr))
			curr = xas_descend(xas, xa_to_node(curr));
		if (curr)
			return curr;
	}

	if (xas->xa_node->shift > xas->xa_shift)
		return nullptr;

	for (;;) {
		if (xas->xa_node->shift == xas->xa_shift) {
			if ((xas->xa_offset & xas->xa_sibs) == xas->xa_sibs)
				break;
		} else if (xas->xa_offset == XA_CHUNK_MASK) {
			xas->xa_offset = xas->xa_node->offset;
			xas->xa_node = xas->xa_node->parent;
			if (!xas->xa_node)
				break;
			continue;
		}
		curr = xa_entry_locked(xas->xa_node, ++xas->xa_offset);
		if (xa_is_sibling(curr))
			continue;
		while (xa_is_node(curr)) {
			xas->xa_node = xa_to_node(curr);
			xas->xa_offset = 0;
			curr = xa_entry_locked(xas->xa_node, 0);
		}
		if (curr)
			return curr;
	}
	xas->xa_offset -= xas->xa_sibs;
	return nullptr;
}

void xas_pause(xa_state *xas)
{
	xa_node *node = xas->xa_node;

	if (xas_invalid(xas))
		return;

	xas->xa_node = XAS_RESTART;
	if (node) {
		unsigned long offset = xas->xa_offset;
		while (++offset < XA_CHUNK_SIZE) {
			if (!xa_is_sibling(xa_entry(node, offset)))
				break;
		}
		xas->xa_index &= ~0UL << node->shift;
		xas->xa_index += (offset - xas->xa_offset) << node->shift;
		if (xas->xa_index == 0)
			xas->xa_node = XAS_BOUNDS;
	} else {
		xas->xa_index++;
	}
}

void *__xas_prev(xa_state *xas)
{
	void *entry;

	if (!xas_frozen(xas->xa_node))
		xas->xa_index--;
	if (!xas->xa_node)
		return set_bounds(xas);
	if (xas_not_node(xas->xa_node))
		return xas_load(xas);

	if (xas->xa_offset != get_offset(xas->xa_index, xas->xa_node))
		xas->xa_offset--;

	while (xas->xa_offset == 255) {
		xas->xa_offset = xas->xa_node->offset - 1;
		xas->xa_node = xa_parent(xas->xa_node);
		if (!xas->xa_node)
			return set_bounds(xas);
	}

	for (;;) {
		entry = xa_entry(xas->xa_node, xas->xa_offset);
		if (!xa_is_node(entry))
			return entry;
		xas->xa_node = xa_to_node(entry);
		xas_set_offset(xas);
	}
}

void *__xas_next(xa_state *xas)
{
	void *entry;

	if (!xas_frozen(xas->xa_node))
		xas->xa_index++;
	if (!xas->xa_node)
		return set_bounds(xas);
	if (xas_not_node(xas->xa_node))
		return xas_load(xas);

	if (xas->xa_offset != get_offset(xas->xa_index, xas->xa_node))
		xas->xa_offset++;

	while (xas->xa_offset == XA_CHUNK_SIZE) {
		xas->xa_offset = xas->xa_node->offset + 1;
		xas->xa_node = xa_parent(xas->xa_node);
		if (!xas->xa_node)
			return set_bounds(xas);
	}

	for (;;) {
		entry = xa_entry(xas->xa_node, xas->xa_offset);
		if (!xa_is_node(entry))
			return entry;
		xas->xa_node = xa_to_node(entry);
		xas_set_offset(xas);
	}
}

void xas_create_range(xa_state *xas)
{
	unsigned long index = xas->xa_index;
	unsigned char shift = xas->xa_shift;
	unsigned char sibs = xas->xa_sibs;

	xas->xa_index |= ((sibs + 1UL) << shift) - 1;
	if (xas_is_node(xas) && xas->xa_node->shift == xas->xa_shift)
		xas->xa_offset |= sibs;
	xas->xa_shift = 0;
	xas->xa_sibs = 0;

	for (;;) {
		xas_create(xas, true);
		if (xas_error(xas))
			break;
		if (xas->xa_index <= (index | XA_CHUNK_MASK))
			break;
		xas->xa_index -= XA_CHUNK_SIZE;

		// Up to the level where the next leaf hangs.
		for (;;) {
			xa_node *node = xas->xa_node;
			if (node->shift >= shift)
				break;
			xas->xa_node = node->parent;
			xas->xa_offset = node->offset - 1;
			if (node->offset != 0)
				break;
		}
	}

	xas->xa_shift = shift;
	xas->xa_sibs = sibs;
	xas->xa_index = index;
	if (xas_is_node(xas))
		xas_set_offset(xas);
}

namespace {

unsigned int node_get_marks(const xa_node *node, unsigned int offset)
{
	unsigned int marks = 0;
	for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++)
		if (node_get_mark(node, offset, mark))
			marks |= 1U << mark;
	return marks;
}

void node_set_marks(xa_node *node, unsigned int offset, xa_node *child, unsigned int marks)
{
	for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
		if (marks & (1U << mark)) {
			node_set_mark(node, offset, mark);
			if (child)
				node_mark_all(child, mark);
		}
	}
}

} // namespace

void xas_split_alloc(xa_state *xas, void *entry, unsigned int order, gfp_t gfp)
{
	unsigned int sibs = (1U << (order % XA_CHUNK_SHIFT)) - 1;
	unsigned int mask = xas->xa_sibs;

	if (WARN_ON_ONCE(xas->xa_shift + 2 * XA_CHUNK_SHIFT < order))
		goto nomem;
	if (xas->xa_shift + XA_CHUNK_SHIFT > order)
		return;

	do {
		void *sibling = nullptr;
		auto *node = (xa_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp);
		if (!node)
			goto nomem;
		node->array = xas->xa;
		for (unsigned int i = 0; i < XA_CHUNK_SIZE; i++) {
			if ((i & mask) == 0) {
				node->slots[i] = entry;
				sibling = xa_mk_sibling(i);
			} else {
				node->slots[i] = sibling;
			}
		}
		node->parent = xas->xa_alloc;
		xas->xa_alloc = node;
	} while (sibs-- > 0);
	return;

nomem:
	xas_destroy(xas);
	xas_set_err(xas, -ENOMEM);
}

void xas_split(xa_state *xas, void *entry, unsigned int order)
{
	unsigned int sibs = (1U << (order % XA_CHUNK_SHIFT)) - 1;
	unsigned int offset, marks;
	xa_node *node;
	void *curr = xas_load(xas);
	int values = 0;

	node = xas->xa_node;
	if (!node || xas_invalid(xas))
		return;

	marks = node_get_marks(node, xas->xa_offset);

	offset = xas->xa_offset + sibs;
	do {
		if (xas->xa_shift < node->shift) {
			xa_node *child = xas->xa_alloc;

			xas->xa_alloc = child->parent;
			child->shift = node->shift - XA_CHUNK_SHIFT;
			child->offset = offset;
			child->count = XA_CHUNK_SIZE;
			child->nr_values = xa_is_value(entry) ? XA_CHUNK_SIZE : 0;
			child->parent = node;
			node_set_marks(node, offset, child, marks);
			xa_publish(&node->slots[offset], xa_mk_node(child));
			if (xa_is_value(curr))
				values--;
			xas_update(xas, child);
		} else {
			unsigned int canon = offset - xas->xa_sibs;

			node_set_marks(node, canon, nullptr, marks);
			xa_publish(&node->slots[canon], entry);
			while (offset > canon)
				xa_publish(&node->slots[offset--], xa_mk_sibling(canon));
			values += ((int)xa_is_value(entry) - (int)xa_is_value(curr)) * (xas->xa_sibs + 1);
		}
	} while (offset-- > xas->xa_offset);

	node->nr_values += values;
	xas_update(xas, node);
}

// ---- normal interface ----

void *xa_load(xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	void *entry;

	rcu_read_lock();
	do {
		entry = xas_load(&xas);
		if (xa_is_zero(entry))
			entry = nullptr;
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();

	return entry;
}

void *__xa_erase(xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	return xas_result(&xas, xas_store(&xas, nullptr));
}

void *xa_erase(xarray *xa, unsigned long index)
{
	xa_lock(xa);
	void *entry = __xa_erase(xa, index);
	xa_unlock(xa);
	return entry;
}

void *__xa_store(xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);
	if (xa_track_free(xa) && !entry)
		entry = XA_ZERO_ENTRY;

	do {
		curr = xas_store(&xas, entry);
		if (xa_track_free(xa))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} while (__xas_nomem(&xas, gfp));

	return xas_result(&xas, curr);
}

void *xa_store(xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	void *curr = __xa_store(xa, index, entry, gfp);
	xa_unlock(xa);
	return curr;
}

void *__xa_cmpxchg(xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);

	do {
		curr = xas_load(&xas);
		if (curr == old) {
			xas_store(&xas, entry);
			if (xa_track_free(xa) && entry && !curr)
				xas_clear_mark(&xas, XA_FREE_MARK);
		}
	} while (__xas_nomem(&xas, gfp));

	return xas_result(&xas, curr);
}

int __xa_insert(xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;

	do {
		curr = xas_load(&xas);
		if (!curr) {
			xas_store(&xas, entry);
			if (xa_track_free(xa))
				xas_clear_mark(&xas, XA_FREE_MARK);
		} else {
			xas_set_err(&xas, -EBUSY);
		}
	} while (__xas_nomem(&xas, gfp));

	return xas_error(&xas);
}

void *xa_store_range(xarray *xa, unsigned long first, unsigned long last, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);

	if (WARN_ON_ONCE(xa_is_internal(entry)))
		return XA_ERROR(-EINVAL);
	if (last < first)
		return XA_ERROR(-EINVAL);

	do {
		xas_lock(&xas);
		if (entry) {
			unsigned int order = last + 1 ? __builtin_ctzl(last + 1) : 64;
			xas_set_order(&xas, last, order);
			xas_create(&xas, true);
			if (xas_error(&xas))
				goto unlock;
		}
		for (unsigned long index = first;;) {
			// The largest aligned power-of-two block at index within last.
			unsigned int align = index ? __builtin_ctzl(index) : 64;
			unsigned long span = last - index;
			unsigned int fit = span == ULONG_MAX ? 64 : 63 - __builtin_clzl(span + 1);
			unsigned int order = min(align, fit);

			xas_set_order(&xas, index, order);
			xas_store(&xas, entry);
			if (xas_error(&xas))
				goto unlock;
			if (order == 64 || last - index < (1UL << order))
				break;
			index += 1UL << order;
		}
unlock:
		xas_unlock(&xas);
	} while (xas_nomem(&xas, gfp));

	return xas_result(&xas, nullptr);
}

int xa_get_order(xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	void *entry;
	int order = 0;

	rcu_read_lock();
	do {
		entry = xas_load(&xas);
	} while (xas_retry(&xas, entry) && !xa_is_zero(entry));
	if (entry && xas_is_node(&xas)) {
		for (;;) {
			unsigned int slot = xas.xa_offset + (1U << order);
			if (slot >= XA_CHUNK_SIZE)
				break;
			if (!xa_is_sibling(xa_entry(xas.xa_node, slot)))
				break;
			order++;
		}
		order += xas.xa_node->shift;
	}
	rcu_read_unlock();

	return order;
}

int __xa_alloc(xarray *xa, u32 *id, void *entry, xa_limit limit, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (WARN_ON_ONCE(!xa_track_free(xa)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;

	do {
		xas.xa_index = limit.min;
		xas_find_marked(&xas, limit.max, XA_FREE_MARK);
		if (xas.xa_node == XAS_RESTART)
			xas_set_err(&xas, -EBUSY);
		else
			*id = xas.xa_index;
		xas_store(&xas, entry);
		xas_clear_mark(&xas, XA_FREE_MARK);
	} while (__xas_nomem(&xas, gfp));

	return xas_error(&xas);
}

int __xa_alloc_cyclic(xarray *xa, u32 *id, void *entry, xa_limit limit, u32 *next, gfp_t gfp)
{
	u32 min = limit.min;
	int ret;

	limit.min = max(min, *next);
	ret = __xa_alloc(xa, id, entry, limit, gfp);
	if ((xa->xa_flags & XA_FLAGS_ALLOC_WRAPPED) && ret == 0) {
		xa->xa_flags &= ~XA_FLAGS_ALLOC_WRAPPED;
		ret = 1;
	}

	if (ret < 0 && limit.min > min) {
		limit.min = min;
		ret = __xa_alloc(xa, id, entry, limit, gfp);
		if (ret == 0)
			ret = 1;
	}

	if (ret >= 0) {
		*next = *id + 1;
		if (*next == 0)
			xa->xa_flags |= XA_FLAGS_ALLOC_WRAPPED;
	}
	return ret;
}

void __xa_set_mark(xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	void *entry = xas_load(&xas);

	if (entry)
		xas_set_mark(&xas, mark);
}

void __xa_clear_mark(xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	void *entry = xas_load(&xas);

	if (entry)
		xas_clear_mark(&xas, mark);
}

bool xa_get_mark(xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	bool found = false;

	rcu_read_lock();
	void *entry = xas_start(&xas);
	while (xas_get_mark(&xas, mark)) {
		if (!xa_is_node(entry)) {
			found = true;
			break;
		}
		entry = xas_descend(&xas, xa_to_node(entry));
	}
	rcu_read_unlock();
	return found;
}

void xa_set_mark(xarray *xa, unsigned long index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_set_mark(xa, index, mark);
	xa_unlock(xa);
}

void xa_clear_mark(xarray *xa, unsigned long index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_clear_mark(xa, index, mark);
	xa_unlock(xa);
}

void *xa_find(xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp);
	void *entry;

	rcu_read_lock();
	do {
		if (filter < XA_MAX_MARKS)
			entry = xas_find_marked(&xas, max, filter);
		else
			entry = xas_find(&xas, max);
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();

	if (entry)
		*indexp = xas.xa_index;
	return entry;
}

void *xa_find_after(xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	unsigned long start = *indexp + 1;
	XA_STATE(xas, xa, start);
	void *entry;

	if (start == 0)
		return nullptr;

	rcu_read_lock();
	for (;;) {
		if (filter < XA_MAX_MARKS)
			entry = xas_find_marked(&xas, max, filter);
		else
			entry = xas_find(&xas, max);

		if (xas_invalid(&xas))
			break;
		// A hit inside a multi-index entry that starts before the start
		// (a marked search reports the entry's first index) is the
		// entry the caller has seen already.
		if (xas_sibling(&xas) || xas.xa_index < start)
			continue;
		if (!xas_retry(&xas, entry))
			break;
	}
	rcu_read_unlock();

	if (entry)
		*indexp = xas.xa_index;
	return entry;
}

namespace {

unsigned int xas_extract_present(xa_state *xas, void **dst, unsigned long max, unsigned int n)
{
	void *entry;
	unsigned int i = 0;

	rcu_read_lock();
	xas_for_each(xas, entry, max) {
		if (xas_retry(xas, entry))
			continue;
		dst[i++] = entry;
		if (i == n)
			break;
	}
	rcu_read_unlock();

	return i;
}

unsigned int xas_extract_marked(xa_state *xas, void **dst, unsigned long max, unsigned int n,
				xa_mark_t mark)
{
	void *entry;
	unsigned int i = 0;

	rcu_read_lock();
	xas_for_each_marked(xas, entry, max, mark) {
		if (xas_retry(xas, entry))
			continue;
		dst[i++] = entry;
		if (i == n)
			break;
	}
	rcu_read_unlock();

	return i;
}

} // namespace

unsigned int xa_extract(xarray *xa, void **dst, unsigned long start, unsigned long max,
			unsigned int n, xa_mark_t filter)
{
	XA_STATE(xas, xa, start);

	if (!n)
		return 0;
	if (filter < XA_MAX_MARKS)
		return xas_extract_marked(&xas, dst, max, n, filter);
	return xas_extract_present(&xas, dst, max, n);
}

void xa_delete_node(xa_node *node, xa_update_node_t update)
{
	xa_state xas = {
		.xa = node->array,
		.xa_index = (unsigned long)node->offset << (node->shift + XA_CHUNK_SHIFT),
		.xa_shift = (unsigned char)(node->shift + XA_CHUNK_SHIFT),
		.xa_sibs = 0,
		.xa_offset = node->offset,
		.xa_pad = 0,
		.xa_node = node->parent,
		.xa_alloc = nullptr,
		.xa_update = update,
	};
	xas_store(&xas, nullptr);
}

void xa_destroy(xarray *xa)
{
	XA_STATE(xas, xa, 0);
	unsigned long flags;

	xas.xa_node = nullptr;
	xas_lock_irqsave(&xas, flags);
	void *entry = xa_head_locked(xa);
	xa_publish(&xa->xa_head, nullptr);
	xas_init_marks(&xas);
	if (xa_zero_busy(xa))
		xa_mark_clear(xa, XA_FREE_MARK);
	if (xa_is_node(entry))
		xas_free_nodes(&xas, xa_to_node(entry));
	xas_unlock_irqrestore(&xas, flags);
}

} // namespace zorka
