// IDR and IDA.
#include <limits.h>

#include <zorka/bug.h>
#include <zorka/err.h>
#include <zorka/idr.h>
#include <zorka/slab.h>
#include <zorka/utility.h>

namespace zorka {

// ---- IDR ----

void idr_preload(gfp_t gfp)
{
	if (__radix_tree_preload(gfp, IDR_PRELOAD_SIZE))
		preempt_disable();
}

int idr_alloc_u32(idr *idr, void *ptr, u32 *nextid, unsigned long max, gfp_t gfp)
{
	radix_tree_iter iter;
	unsigned int base = idr->idr_base;
	unsigned int id = *nextid;

	if (WARN_ON_ONCE(!(idr->idr_rt.xa_flags & ROOT_IS_IDR)))
		idr->idr_rt.xa_flags |= IDR_RT_MARKER;
	// Below the base nothing can be allocated (and max - base would wrap).
	if (max < base)
		return -ENOSPC;

	id = id < base ? 0 : id - base;
	radix_tree_iter_init(&iter, id);
	void **slot = idr_get_free(&idr->idr_rt, &iter, gfp, max - base);
	if (IS_ERR(slot))
		return (int)PTR_ERR(slot);

	*nextid = iter.index + base;
	// The slot turns from free to allocated, even for a NULL ptr.
	radix_tree_iter_replace(&idr->idr_rt, &iter, slot, ptr);
	radix_tree_iter_tag_clear(&idr->idr_rt, &iter, IDR_FREE);
	return 0;
}

int idr_alloc(idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	u32 id = start;

	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;

	int ret = idr_alloc_u32(idr, ptr, &id, end > 0 ? end - 1 : INT_MAX, gfp);
	if (ret)
		return ret;
	return (int)id;
}

int idr_alloc_cyclic(idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	u32 id = idr->idr_next;
	int max = end > 0 ? end - 1 : INT_MAX;

	if ((int)id < start)
		id = start;

	int err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	if (err == -ENOSPC && id > (u32)start) {
		id = start;
		err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	}
	if (err)
		return err;

	idr->idr_next = id + 1;
	return (int)id;
}

void *idr_find(const idr *idr, unsigned long id)
{
	return radix_tree_lookup(&idr->idr_rt, id - idr->idr_base);
}

void *idr_remove(idr *idr, unsigned long id)
{
	return radix_tree_delete_item(&idr->idr_rt, id - idr->idr_base, nullptr);
}

void *idr_replace(idr *idr, void *ptr, unsigned long id)
{
	radix_tree_node *node;
	void **slot = nullptr;

	id -= idr->idr_base;
	void *entry = __radix_tree_lookup(&idr->idr_rt, id, &node, &slot);
	if (!slot || radix_tree_tag_get(&idr->idr_rt, id, IDR_FREE))
		return ERR_PTR(-ENOENT);

	__radix_tree_replace(&idr->idr_rt, node, slot, ptr);
	return entry;
}

void *idr_get_next_ul(idr *idr, unsigned long *nextid)
{
	radix_tree_iter iter;
	void **slot;
	void *entry = nullptr;
	unsigned long base = idr->idr_base;
	unsigned long id = *nextid;

	id = id < base ? 0 : id - base;
	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, id) {
		entry = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
		if (!entry)
			continue;
		if (!xa_is_retry(entry))
			break;
		slot = radix_tree_iter_retry(&iter);
	}
	if (!slot)
		return nullptr;

	*nextid = iter.index + base;
	return entry;
}

void *idr_get_next(idr *idr, int *nextid)
{
	unsigned long id = *nextid;
	void *entry = idr_get_next_ul(idr, &id);

	if (WARN_ON_ONCE(id > INT_MAX))
		return nullptr;
	*nextid = (int)id;
	return entry;
}

int idr_for_each(const idr *idr, int (*fn)(int id, void *p, void *data), void *data)
{
	radix_tree_iter iter;
	void **slot;
	unsigned long base = idr->idr_base;

	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, 0) {
		unsigned long id = iter.index + base;

		if (WARN_ON_ONCE(id > INT_MAX))
			break;
		int ret = fn((int)id, __atomic_load_n(slot, __ATOMIC_ACQUIRE), data);
		if (ret)
			return ret;
	}
	return 0;
}

namespace {

// Frees every node below and including top, depth first, after RCU.
void radix_tree_free_nodes(radix_tree_node *top)
{
	unsigned int offset = 0;
	radix_tree_node *child = top;

	for (;;) {
		void *entry = child->slots[offset];
		if (xa_is_node(entry) && child->shift) {
			child = xa_to_node(entry);
			offset = 0;
			continue;
		}
		offset++;
		while (offset == RADIX_TREE_MAP_SIZE) {
			radix_tree_node *old = child;
			offset = child->offset + 1;
			child = child->parent;
			WARN_ON_ONCE(!list_empty(&old->private_list));
			call_rcu(&old->rcu, radix_tree_node_rcu_free);
			if (old == top)
				return;
		}
	}
}

} // namespace

void idr_destroy(idr *idr)
{
	radix_tree_root *root = &idr->idr_rt;
	void *head = root->xa_head;

	if (radix_tree_is_internal_node(head))
		radix_tree_free_nodes(xa_to_node(head));
	__atomic_store_n(&root->xa_head, nullptr, __ATOMIC_RELEASE);
	root->xa_flags |= 1U << (ROOT_TAG_SHIFT + IDR_FREE);
}

// ---- IDA ----

namespace {

inline bool test_bit(unsigned int bit, const unsigned long *map)
{
	return (map[bit / 64] >> (bit % 64)) & 1;
}

inline void set_bit(unsigned int bit, unsigned long *map) { map[bit / 64] |= 1UL << (bit % 64); }
inline void clear_bit(unsigned int bit, unsigned long *map) { map[bit / 64] &= ~(1UL << (bit % 64)); }

// The first clear bit at or after start, or IDA_BITMAP_BITS.
unsigned int bitmap_next_zero(const unsigned long *map, unsigned int start)
{
	for (unsigned int word = start / 64; word < IDA_BITMAP_LONGS; word++) {
		unsigned long free = ~map[word];
		if (word == start / 64)
			free &= ~0UL << (start % 64);
		if (free)
			return word * 64 + __builtin_ctzl(free);
	}
	return IDA_BITMAP_BITS;
}

bool bitmap_full(const unsigned long *map)
{
	for (unsigned int i = 0; i < IDA_BITMAP_LONGS; i++)
		if (~map[i])
			return false;
	return true;
}

bool bitmap_empty(const unsigned long *map)
{
	for (unsigned int i = 0; i < IDA_BITMAP_LONGS; i++)
		if (map[i])
			return false;
	return true;
}

} // namespace

int ida_alloc_range(ida *ida, unsigned int min, unsigned int max, gfp_t gfp)
{
	XA_STATE(xas, &ida->xa, min / IDA_BITMAP_BITS);
	unsigned int bit = min % IDA_BITMAP_BITS;
	unsigned long flags;
	ida_bitmap *bitmap, *alloc = nullptr;

	if ((int)min < 0)
		return -ENOSPC;
	if ((int)max < 0)
		max = INT_MAX;

retry:
	xas_lock_irqsave(&xas, flags);
next:
	bitmap = (ida_bitmap *)xas_find_marked(&xas, max / IDA_BITMAP_BITS, XA_FREE_MARK);
	if (xas.xa_index > min / IDA_BITMAP_BITS)
		bit = 0;
	if (xas.xa_index * IDA_BITMAP_BITS + bit > max)
		goto nospc;

	if (xa_is_value(bitmap)) {
		unsigned long tmp = xa_to_value(bitmap);

		if (bit < BITS_PER_XA_VALUE) {
			unsigned long free = ~tmp & ((1UL << BITS_PER_XA_VALUE) - 1) & (~0UL << bit);
			bit = free ? __builtin_ctzl(free) : BITS_PER_XA_VALUE;
			if (xas.xa_index * IDA_BITMAP_BITS + bit > max)
				goto nospc;
			if (bit < BITS_PER_XA_VALUE) {
				tmp |= 1UL << bit;
				xas_store(&xas, xa_mk_value(tmp));
				goto out;
			}
		}
		// The inline bits do not reach: convert to a bitmap.
		bitmap = alloc;
		if (!bitmap)
			bitmap = (ida_bitmap *)kzalloc(sizeof(*bitmap), GFP_NOWAIT);
		if (!bitmap)
			goto alloc;
		bitmap->bitmap[0] = tmp;
		xas_store(&xas, bitmap);
		if (xas_error(&xas)) {
			bitmap->bitmap[0] = 0;
			goto out;
		}
	}

	if (bitmap) {
		bit = bitmap_next_zero(bitmap->bitmap, bit);
		if (xas.xa_index * IDA_BITMAP_BITS + bit > max)
			goto nospc;
		if (bit == IDA_BITMAP_BITS)
			goto next;

		set_bit(bit, bitmap->bitmap);
		if (bitmap_full(bitmap->bitmap))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} else {
		if (bit < BITS_PER_XA_VALUE) {
			bitmap = (ida_bitmap *)xa_mk_value(1UL << bit);
		} else {
			bitmap = alloc;
			if (!bitmap)
				bitmap = (ida_bitmap *)kzalloc(sizeof(*bitmap), GFP_NOWAIT);
			if (!bitmap)
				goto alloc;
			set_bit(bit, bitmap->bitmap);
		}
		xas_store(&xas, bitmap);
	}
out:
	xas_unlock_irqrestore(&xas, flags);
	if (xas_nomem(&xas, gfp)) {
		xas.xa_index = min / IDA_BITMAP_BITS;
		bit = min % IDA_BITMAP_BITS;
		goto retry;
	}
	if (bitmap != alloc)
		kfree(alloc);
	if (xas_error(&xas))
		return xas_error(&xas);
	return (int)(xas.xa_index * IDA_BITMAP_BITS + bit);

alloc:
	xas_unlock_irqrestore(&xas, flags);
	alloc = (ida_bitmap *)kzalloc(sizeof(*bitmap), gfp);
	if (!alloc)
		return -ENOMEM;
	xas_set(&xas, min / IDA_BITMAP_BITS);
	bit = min % IDA_BITMAP_BITS;
	goto retry;

nospc:
	xas_unlock_irqrestore(&xas, flags);
	kfree(alloc);
	return -ENOSPC;
}

void ida_free(ida *ida, unsigned int id)
{
	XA_STATE(xas, &ida->xa, id / IDA_BITMAP_BITS);
	unsigned int bit = id % IDA_BITMAP_BITS;
	unsigned long flags;

	BUG_ON((int)id < 0);

	xas_lock_irqsave(&xas, flags);
	auto *bitmap = (ida_bitmap *)xas_load(&xas);

	if (xa_is_value(bitmap)) {
		unsigned long v = xa_to_value(bitmap);
		if (bit >= BITS_PER_XA_VALUE || !(v & (1UL << bit)))
			goto err;
		v &= ~(1UL << bit);
		xas_store(&xas, v ? xa_mk_value(v) : nullptr);
	} else {
		if (!bitmap || !test_bit(bit, bitmap->bitmap))
			goto err;
		clear_bit(bit, bitmap->bitmap);
		xas_set_mark(&xas, XA_FREE_MARK);
		if (bitmap_empty(bitmap->bitmap)) {
			kfree(bitmap);
			xas_store(&xas, nullptr);
		}
	}
	xas_unlock_irqrestore(&xas, flags);
	return;

err:
	xas_unlock_irqrestore(&xas, flags);
	WARN(1, "ida_free called for id=%d which is not allocated.\n", id);
}

void ida_destroy(ida *ida)
{
	XA_STATE(xas, &ida->xa, 0);
	unsigned long flags;
	void *entry;

	xas_lock_irqsave(&xas, flags);
	xas_for_each(&xas, entry, ULONG_MAX) {
		if (!xa_is_value(entry))
			kfree(entry);
		xas_store(&xas, nullptr);
	}
	xas_unlock_irqrestore(&xas, flags);
}

} // namespace zorka
