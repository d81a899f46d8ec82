// The radix-tree interface over the XArray's nodes, and the node cache both
// share.
#include <limits.h>

#include <zorka/bug.h>
#include <zorka/config.h>
#include <zorka/err.h>
#include <zorka/idr.h>
#include <zorka/preempt.h>
#include <zorka/radix-tree.h>
#include <zorka/slab.h>
#include <zorka/smp.h>
#include <zorka/string.h>
#include <zorka/utility.h>

namespace zorka {

constinit kmem_cache *radix_tree_node_cachep = nullptr;

namespace {

// Touched only with preemption disabled, by the CPU that owns the record.
constinit struct radix_tree_preload radix_tree_preloads[NR_CPUS] = {};

inline struct radix_tree_preload *this_cpu_preload() { return &radix_tree_preloads[smp_processor_id()]; }

inline void *entry_to_node(const void *ptr)
{
	return (void *)((unsigned long)ptr & ~RADIX_TREE_INTERNAL_NODE);
}

inline void *node_to_entry(const void *ptr)
{
	return (void *)((unsigned long)ptr | RADIX_TREE_INTERNAL_NODE);
}

inline radix_tree_node *to_node(const void *entry) { return (radix_tree_node *)entry_to_node(entry); }

inline void *load_slot(void *const *slot) { return __atomic_load_n(slot, __ATOMIC_ACQUIRE); }
inline void publish(void **slot, void *item) { __atomic_store_n(slot, item, __ATOMIC_RELEASE); }

inline gfp_t root_gfp_mask(const radix_tree_root *root) { return root->xa_flags & RADIX_TREE_GFP_MASK; }
inline bool is_idr(const radix_tree_root *root) { return root->xa_flags & ROOT_IS_IDR; }

// Tags are read by lock-free walkers and written only under the caller's lock.
inline unsigned long tag_word(const radix_tree_node *node, unsigned int tag)
{
	return __atomic_load_n(&node->tags[tag][0], __ATOMIC_RELAXED);
}

inline void tag_store(radix_tree_node *node, unsigned int tag, unsigned long word)
{
	__atomic_store_n(&node->tags[tag][0], word, __ATOMIC_RELAXED);
}

inline void tag_set(radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	tag_store(node, tag, tag_word(node, tag) | (1UL << offset));
}

inline void tag_clear(radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	tag_store(node, tag, tag_word(node, tag) & ~(1UL << offset));
}

inline bool tag_get(const radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	return (tag_word(node, tag) >> offset) & 1;
}

inline void all_tag_set(radix_tree_node *node, unsigned int tag) { tag_store(node, tag, ~0UL); }
inline bool any_tag_set(const radix_tree_node *node, unsigned int tag) { return tag_word(node, tag) != 0; }

inline void root_tag_set(radix_tree_root *root, unsigned int tag)
{
	WRITE_ONCE(root->xa_flags, root->xa_flags | (1U << (tag + ROOT_TAG_SHIFT)));
}

inline void root_tag_clear(radix_tree_root *root, unsigned int tag)
{
	WRITE_ONCE(root->xa_flags, root->xa_flags & ~(1U << (tag + ROOT_TAG_SHIFT)));
}

inline void root_tag_clear_all(radix_tree_root *root)
{
	WRITE_ONCE(root->xa_flags, root->xa_flags & ((1U << ROOT_TAG_SHIFT) - 1));
}

inline bool root_tag_get(const radix_tree_root *root, unsigned int tag)
{
	return READ_ONCE(root->xa_flags) & (1U << (tag + ROOT_TAG_SHIFT));
}

inline unsigned int root_tags_get(const radix_tree_root *root)
{
	return READ_ONCE(root->xa_flags) >> ROOT_TAG_SHIFT;
}

// The first set bit of the tag at or after offset, or 64.
inline unsigned int radix_tree_find_next_bit(const radix_tree_node *node, unsigned int tag,
					     unsigned long offset)
{
	if (offset >= RADIX_TREE_MAP_SIZE)
		return RADIX_TREE_MAP_SIZE;
	unsigned long word = tag_word(node, tag) & (~0UL << offset);
	return word ? __builtin_ctzl(word) : RADIX_TREE_MAP_SIZE;
}

inline unsigned int get_slot_offset(const radix_tree_node *parent, void **slot)
{
	return (unsigned int)(slot - parent->slots);
}

inline unsigned long shift_maxindex(unsigned int shift) { return (RADIX_TREE_MAP_SIZE << shift) - 1; }
inline unsigned long node_maxindex(const radix_tree_node *node) { return shift_maxindex(node->shift); }

inline unsigned long next_index(unsigned long index, const radix_tree_node *node, unsigned long offset)
{
	return (index & ~node_maxindex(node)) + (offset << node->shift);
}

unsigned int radix_tree_load_root(const radix_tree_root *root, radix_tree_node **nodep,
				  unsigned long *maxindex)
{
	void *entry = load_slot(&root->xa_head);

	*nodep = (radix_tree_node *)entry;
	if (likely(radix_tree_is_internal_node(entry))) {
		radix_tree_node *node = to_node(entry);
		*maxindex = node_maxindex(node);
		return node->shift + RADIX_TREE_MAP_SHIFT;
	}
	*maxindex = 0;
	return 0;
}

unsigned int radix_tree_descend(const radix_tree_node *parent, radix_tree_node **nodep,
				unsigned long index)
{
	unsigned int offset = (index >> parent->shift) & RADIX_TREE_MAP_MASK;
	*nodep = (radix_tree_node *)load_slot(&parent->slots[offset]);
	return offset;
}

radix_tree_node *radix_tree_node_alloc(gfp_t gfp, radix_tree_node *parent, radix_tree_root *root,
				       unsigned int shift, unsigned int offset, unsigned int count,
				       unsigned int nr_values)
{
	radix_tree_node *ret;

	// Atomic callers fall back to the reserve they filled beforehand.
	if (!gfpflags_allow_blocking(gfp) && !in_interrupt()) {
		ret = (radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp | __GFP_NOWARN);
		if (!ret) {
			struct radix_tree_preload *rtp = this_cpu_preload();
			if (rtp->nr) {
				ret = rtp->nodes;
				rtp->nodes = ret->parent;
				rtp->nr--;
			}
		}
	} else {
		ret = (radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp);
	}
	BUG_ON(radix_tree_is_internal_node(ret));
	if (ret) {
		ret->shift = shift;
		ret->offset = offset;
		ret->count = count;
		ret->nr_values = nr_values;
		ret->parent = parent;
		ret->array = root;
	}
	return ret;
}

void radix_tree_node_free(radix_tree_node *node)
{
	WARN_ON_ONCE(!list_empty(&node->private_list));
	call_rcu(&node->rcu, radix_tree_node_rcu_free);
}

void radix_tree_node_ctor(void *arg)
{
	auto *node = (radix_tree_node *)arg;
	memset(node, 0, sizeof(*node));
	INIT_LIST_HEAD(&node->private_list);
}

// Adds nodes on top until index fits; returns the new height in bits.
int radix_tree_extend(radix_tree_root *root, gfp_t gfp, unsigned long index, unsigned int shift)
{
	unsigned int maxshift = shift;

	while (index > shift_maxindex(maxshift))
		maxshift += RADIX_TREE_MAP_SHIFT;

	void *entry = load_slot(&root->xa_head);
	if (!entry && (!is_idr(root) || root_tag_get(root, IDR_FREE)))
		goto out;

	do {
		radix_tree_node *node = radix_tree_node_alloc(gfp, nullptr, root, shift, 0, 1, 0);
		if (!node)
			return -ENOMEM;

		if (is_idr(root)) {
			all_tag_set(node, IDR_FREE);
			if (!root_tag_get(root, IDR_FREE)) {
				tag_clear(node, IDR_FREE, 0);
				root_tag_set(root, IDR_FREE);
			}
		} else {
			for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
				if (root_tag_get(root, tag))
					tag_set(node, tag, 0);
		}

		BUG_ON(shift > 64);
		if (radix_tree_is_internal_node(entry)) {
			__atomic_store_n(&to_node(entry)->parent, node, __ATOMIC_RELEASE);
		} else if (xa_is_value(entry)) {
			node->nr_values = 1;
		}
		node->slots[0] = entry;
		entry = node_to_entry(node);
		publish(&root->xa_head, entry);
		shift += RADIX_TREE_MAP_SHIFT;
	} while (shift <= maxshift);
out:
	return maxshift + RADIX_TREE_MAP_SHIFT;
}

// Shrinks the tree while the top node holds only slot 0.
bool radix_tree_shrink(radix_tree_root *root)
{
	bool shrunk = false;

	for (;;) {
		void *top = load_slot(&root->xa_head);
		if (!radix_tree_is_internal_node(top))
			break;
		radix_tree_node *node = to_node(top);

		if (node->count != 1)
			break;
		void *child = load_slot(&node->slots[0]);
		if (!child)
			break;
		// Index 0 of an IDR always lives in a leaf.
		if (!node->shift && is_idr(root))
			break;

		if (radix_tree_is_internal_node(child))
			__atomic_store_n(&to_node(child)->parent, (radix_tree_node *)nullptr,
					 __ATOMIC_RELEASE);

		publish(&root->xa_head, child);
		if (is_idr(root) && !tag_get(node, IDR_FREE, 0))
			root_tag_clear(root, IDR_FREE);

		// A reader still inside the old node must restart from the root.
		if (!radix_tree_is_internal_node(child))
			publish(&node->slots[0], RADIX_TREE_RETRY);

		radix_tree_node_free(node);
		shrunk = true;
	}
	return shrunk;
}

// Removes empty nodes from node upwards; returns whether any went.
bool delete_node(radix_tree_root *root, radix_tree_node *node)
{
	bool deleted = false;

	do {
		if (node->count) {
			if (node_to_entry(node) == load_slot(&root->xa_head))
				deleted |= radix_tree_shrink(root);
			return deleted;
		}

		radix_tree_node *parent = node->parent;
		if (parent) {
			publish(&parent->slots[node->offset], nullptr);
			parent->count--;
		} else {
			// The IDR keeps its free tag on an empty root.
			if (!is_idr(root))
				root_tag_clear_all(root);
			publish(&root->xa_head, nullptr);
		}

		radix_tree_node_free(node);
		deleted = true;
		node = parent;
	} while (node);

	return deleted;
}

int __radix_tree_create(radix_tree_root *root, unsigned long index, radix_tree_node **nodep,
			void ***slotp)
{
	radix_tree_node *node = nullptr, *child;
	void **slot = &root->xa_head;
	unsigned long maxindex;
	unsigned int shift, offset = 0;
	gfp_t gfp = root_gfp_mask(root);

	shift = radix_tree_load_root(root, &child, &maxindex);

	if (index > maxindex) {
		int error = radix_tree_extend(root, gfp, index, shift);
		if (error < 0)
			return error;
		shift = error;
		child = (radix_tree_node *)load_slot(&root->xa_head);
	}

	while (shift > 0) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (!child) {
			child = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!child)
				return -ENOMEM;
			publish(slot, node_to_entry(child));
			if (node)
				node->count++;
		} else if (!radix_tree_is_internal_node(child)) {
			break;
		}

		node = to_node(child);
		offset = radix_tree_descend(node, &child, index);
		slot = &node->slots[offset];
	}

	if (nodep)
		*nodep = node;
	if (slotp)
		*slotp = slot;
	return 0;
}

void replace_slot(void **slot, void *item, radix_tree_node *node, int count, int values)
{
	if (node && (count || values)) {
		node->count += count;
		node->nr_values += values;
	}
	publish(slot, item);
}

bool node_tag_get(const radix_tree_root *root, const radix_tree_node *node, unsigned int tag,
		  unsigned int offset)
{
	if (node)
		return tag_get(node, tag, offset);
	return root_tag_get(root, tag);
}

// The change in the node's count. In an IDR a NULL slot whose free tag is
// clear is allocated, so it counts as occupied.
int calculate_count(const radix_tree_root *root, radix_tree_node *node, void **slot, void *item,
		    void *old)
{
	if (is_idr(root)) {
		unsigned int offset = node ? get_slot_offset(node, slot) : 0;
		bool free = node_tag_get(root, node, IDR_FREE, offset);
		if (!free)
			return 0;
		if (!old)
			return 1;
	}
	return !!item - !!old;
}

void node_tag_set(radix_tree_root *root, radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	while (node) {
		if (tag_get(node, tag, offset))
			return;
		tag_set(node, tag, offset);
		offset = node->offset;
		node = node->parent;
	}
	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
}

void node_tag_clear(radix_tree_root *root, radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	while (node) {
		if (!tag_get(node, tag, offset))
			return;
		tag_clear(node, tag, offset);
		if (any_tag_set(node, tag))
			return;
		offset = node->offset;
		node = node->parent;
	}
	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
}

bool __radix_tree_delete(radix_tree_root *root, radix_tree_node *node, void **slot)
{
	void *old = load_slot(slot);
	int values = xa_is_value(old) ? -1 : 0;
	unsigned int offset = node ? get_slot_offset(node, slot) : 0;

	if (is_idr(root))
		node_tag_set(root, node, IDR_FREE, offset);
	else
		for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			node_tag_clear(root, node, tag, offset);

	replace_slot(slot, nullptr, node, -1, values);
	return node && delete_node(root, node);
}

void set_iter_tags(radix_tree_iter *iter, const radix_tree_node *node, unsigned int offset,
		   unsigned int tag)
{
	if (!node) {
		iter->tags = 1;
		return;
	}
	iter->tags = tag_word(node, tag) >> offset;
}

} // namespace

void radix_tree_node_rcu_free(rcu_head *head)
{
	auto *node = (radix_tree_node *)((char *)head - offsetof(radix_tree_node, rcu));

	// Free nodes in the cache are zeroed, as the constructor leaves them.
	memset(node->slots, 0, sizeof(node->slots));
	memset(node->tags, 0, sizeof(node->tags));
	INIT_LIST_HEAD(&node->private_list);
	kmem_cache_free(radix_tree_node_cachep, node);
}

void radix_tree_init()
{
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(radix_tree_node), 0,
						   SLAB_PANIC | SLAB_RECLAIM_ACCOUNT,
						   radix_tree_node_ctor);
}

int radix_tree_cpu_dead(unsigned int cpu)
{
	struct radix_tree_preload *rtp = &radix_tree_preloads[cpu];
	while (rtp->nr) {
		radix_tree_node *node = rtp->nodes;
		rtp->nodes = node->parent;
		kmem_cache_free(radix_tree_node_cachep, node);
		rtp->nr--;
	}
	return 0;
}

// Fills this CPU's reserve to nr nodes. Returns 0 with preemption disabled,
// or -ENOMEM with it enabled.
int __radix_tree_preload(gfp_t gfp, unsigned int nr)
{
	// A reserved node may later serve any memory group.
	gfp &= ~__GFP_ACCOUNT;

	preempt_disable();
	struct radix_tree_preload *rtp = this_cpu_preload();
	while (rtp->nr < nr) {
		preempt_enable();
		auto *node = (radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp);
		if (!node)
			return -ENOMEM;
		preempt_disable();
		// The task may have moved to another CPU meanwhile.
		rtp = this_cpu_preload();
		if (rtp->nr < nr) {
			node->parent = rtp->nodes;
			rtp->nodes = node;
			rtp->nr++;
		} else {
			kmem_cache_free(radix_tree_node_cachep, node);
		}
	}
	return 0;
}

int radix_tree_preload(gfp_t gfp)
{
	WARN_ON_ONCE(!gfpflags_allow_blocking(gfp));
	return __radix_tree_preload(gfp, RADIX_TREE_PRELOAD_SIZE);
}

int radix_tree_maybe_preload(gfp_t gfp)
{
	if (gfpflags_allow_blocking(gfp))
		return __radix_tree_preload(gfp, RADIX_TREE_PRELOAD_SIZE);
	preempt_disable();
	return 0;
}

int radix_tree_insert(radix_tree_root *root, unsigned long index, void *item)
{
	radix_tree_node *node;
	void **slot;

	BUG_ON(radix_tree_is_internal_node(item));

	int error = __radix_tree_create(root, index, &node, &slot);
	if (error)
		return error;

	if (load_slot(slot))
		return -EEXIST;
	publish(slot, item);
	if (node) {
		node->count++;
		if (xa_is_value(item))
			node->nr_values++;
		unsigned int offset = get_slot_offset(node, slot);
		for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			BUG_ON(tag_get(node, tag, offset));
	} else {
		BUG_ON(root_tags_get(root));
	}
	return 0;
}

void *__radix_tree_lookup(const radix_tree_root *root, unsigned long index, radix_tree_node **nodep,
			  void ***slotp)
{
	radix_tree_node *node, *parent;
	unsigned long maxindex;
	void **slot;

restart:
	parent = nullptr;
	slot = (void **)&root->xa_head;
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	while (radix_tree_is_internal_node(node)) {
		parent = to_node(node);
		unsigned int offset = radix_tree_descend(parent, &node, index);
		slot = parent->slots + offset;
		if (node == RADIX_TREE_RETRY)
			goto restart;
		if (parent->shift == 0)
			break;
	}

	if (nodep)
		*nodep = parent;
	if (slotp)
		*slotp = slot;
	return node;
}

void **radix_tree_lookup_slot(const radix_tree_root *root, unsigned long index)
{
	void **slot;
	if (!__radix_tree_lookup(root, index, nullptr, &slot))
		return nullptr;
	return slot;
}

void *radix_tree_lookup(const radix_tree_root *root, unsigned long index)
{
	return __radix_tree_lookup(root, index, nullptr, nullptr);
}

void __radix_tree_replace(radix_tree_root *root, radix_tree_node *node, void **slot, void *item)
{
	void *old = load_slot(slot);
	int values = !!xa_is_value(item) - !!xa_is_value(old);
	int count = calculate_count(root, node, slot, item, old);

	// Without the node the counts cannot be kept: only the root slot may
	// change them.
	WARN_ON_ONCE(!node && slot != &root->xa_head && (count || values));
	replace_slot(slot, item, node, count, values);

	if (!node)
		return;
	delete_node(root, node);
}

void radix_tree_replace_slot(radix_tree_root *root, void **slot, void *item)
{
	__radix_tree_replace(root, nullptr, slot, item);
}

void radix_tree_iter_replace(radix_tree_root *root, const radix_tree_iter *iter, void **slot, void *item)
{
	__radix_tree_replace(root, iter->node, slot, item);
}

void radix_tree_iter_delete(radix_tree_root *root, radix_tree_iter *iter, void **slot)
{
	if (__radix_tree_delete(root, iter->node, slot))
		iter->index = iter->next_index;
}

void *radix_tree_delete_item(radix_tree_root *root, unsigned long index, void *item)
{
	radix_tree_node *node = nullptr;
	void **slot = nullptr;
	void *entry = __radix_tree_lookup(root, index, &node, &slot);

	if (!slot)
		return nullptr;
	if (!entry && (!is_idr(root) ||
		       node_tag_get(root, node, IDR_FREE, node ? get_slot_offset(node, slot) : 0)))
		return nullptr;
	if (item && entry != item)
		return nullptr;

	__radix_tree_delete(root, node, slot);
	return entry;
}

void *radix_tree_delete(radix_tree_root *root, unsigned long index)
{
	return radix_tree_delete_item(root, index, nullptr);
}

void *radix_tree_tag_set(radix_tree_root *root, unsigned long index, unsigned int tag)
{
	radix_tree_node *node, *parent;
	unsigned long maxindex;

	radix_tree_load_root(root, &node, &maxindex);
	BUG_ON(index > maxindex);

	while (radix_tree_is_internal_node(node)) {
		parent = to_node(node);
		unsigned int offset = radix_tree_descend(parent, &node, index);
		BUG_ON(!node);
		if (!tag_get(parent, tag, offset))
			tag_set(parent, tag, offset);
	}
	BUG_ON(!node);

	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
	return node;
}

void *radix_tree_tag_clear(radix_tree_root *root, unsigned long index, unsigned int tag)
{
	radix_tree_node *node, *parent = nullptr;
	unsigned long maxindex;
	unsigned int offset = 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	while (radix_tree_is_internal_node(node)) {
		parent = to_node(node);
		offset = radix_tree_descend(parent, &node, index);
	}

	if (node)
		node_tag_clear(root, parent, tag, offset);
	return node;
}

void radix_tree_iter_tag_clear(radix_tree_root *root, const radix_tree_iter *iter, unsigned int tag)
{
	node_tag_clear(root, iter->node, tag, iter->index & RADIX_TREE_MAP_MASK);
}

int radix_tree_tag_get(const radix_tree_root *root, unsigned long index, unsigned int tag)
{
	radix_tree_node *node, *parent;
	unsigned long maxindex;

	if (!root_tag_get(root, tag))
		return 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return 0;

	while (radix_tree_is_internal_node(node)) {
		parent = to_node(node);
		unsigned int offset = radix_tree_descend(parent, &node, index);
		if (!tag_get(parent, tag, offset))
			return 0;
		if (node == RADIX_TREE_RETRY)
			break;
	}
	return 1;
}

int radix_tree_tagged(const radix_tree_root *root, unsigned int tag)
{
	return root_tag_get(root, tag);
}

void **radix_tree_iter_resume(void **slot, radix_tree_iter *iter)
{
	iter->next_index = iter->index + 1;
	// Past the end of the index space the index stays, so the walk ends.
	if (iter->next_index)
		iter->index = iter->next_index;
	iter->tags = 0;
	return nullptr;
}

void **radix_tree_next_chunk(const radix_tree_root *root, radix_tree_iter *iter, unsigned int flags)
{
	unsigned int tag = flags & RADIX_TREE_ITER_TAG_MASK;
	radix_tree_node *node, *child;
	unsigned long index, offset, maxindex;

	if ((flags & RADIX_TREE_ITER_TAGGED) && !root_tag_get(root, tag))
		return nullptr;

	index = iter->next_index;
	if (!index && iter->index)
		return nullptr;

restart:
	radix_tree_load_root(root, &child, &maxindex);
	if (index > maxindex)
		return nullptr;
	if (!child)
		return nullptr;

	if (!radix_tree_is_internal_node(child)) {
		// A single item in the root: a chunk of one.
		iter->index = index;
		iter->next_index = maxindex + 1;
		iter->tags = 1;
		iter->node = nullptr;
		return (void **)&root->xa_head;
	}

	do {
		node = to_node(child);
		offset = radix_tree_descend(node, &child, index);

		if ((flags & RADIX_TREE_ITER_TAGGED) ? !tag_get(node, tag, offset) : !child) {
			if (flags & RADIX_TREE_ITER_CONTIG)
				return nullptr;

			if (flags & RADIX_TREE_ITER_TAGGED) {
				offset = radix_tree_find_next_bit(node, tag, offset + 1);
			} else {
				while (++offset < RADIX_TREE_MAP_SIZE) {
					if (load_slot(&node->slots[offset]))
						break;
				}
			}
			index &= ~node_maxindex(node);
			index += offset << node->shift;
			// Wrapped past the end of the index space.
			if (!index)
				return nullptr;
			if (offset == RADIX_TREE_MAP_SIZE)
				goto restart;
			child = (radix_tree_node *)load_slot(&node->slots[offset]);
		}

		if (!child)
			goto restart;
		if (child == RADIX_TREE_RETRY)
			break;
	} while (node->shift && radix_tree_is_internal_node(child));

	iter->index = (index & ~node_maxindex(node)) | offset;
	iter->next_index = (index | node_maxindex(node)) + 1;
	iter->node = node;
	if (flags & RADIX_TREE_ITER_TAGGED)
		set_iter_tags(iter, node, offset, tag);
	return node->slots + offset;
}

unsigned int radix_tree_gang_lookup(const radix_tree_root *root, void **results,
				    unsigned long first_index, unsigned int max_items)
{
	radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_slot(slot, root, &iter, first_index) {
		results[ret] = load_slot(slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}
	return ret;
}

unsigned int radix_tree_gang_lookup_tag(const radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items,
					unsigned int tag)
{
	radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = load_slot(slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}
	return ret;
}

unsigned int radix_tree_gang_lookup_tag_slot(const radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items,
					     unsigned int tag)
{
	radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = slot;
		if (++ret == max_items)
			break;
	}
	return ret;
}

// Finds (growing the tree as needed) the first free slot at or after
// iter->next_index, up to max.
void **idr_get_free(radix_tree_root *root, radix_tree_iter *iter, gfp_t gfp, unsigned long max)
{
	radix_tree_node *node = nullptr, *child;
	void **slot = &root->xa_head;
	unsigned long maxindex, start = iter->next_index;
	unsigned int shift, offset = 0;

grow:
	shift = radix_tree_load_root(root, &child, &maxindex);
	if (!radix_tree_tagged(root, IDR_FREE))
		start = zorka::max(start, maxindex + 1);
	if (start > max)
		return ERR_PTR<void *>(-ENOSPC);

	if (start > maxindex) {
		int error = radix_tree_extend(root, gfp, start, shift);
		if (error < 0)
			return ERR_PTR<void *>(error);
		shift = error;
		child = (radix_tree_node *)load_slot(&root->xa_head);
	}
	// Index 0 never sits in the root.
	if (start == 0 && shift == 0)
		shift = RADIX_TREE_MAP_SHIFT;

	while (shift) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (!child) {
			child = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!child)
				return ERR_PTR<void *>(-ENOMEM);
			all_tag_set(child, IDR_FREE);
			publish(slot, node_to_entry(child));
			if (node)
				node->count++;
		} else if (!radix_tree_is_internal_node(child)) {
			break;
		}

		node = to_node(child);
		offset = radix_tree_descend(node, &child, start);
		if (!tag_get(node, IDR_FREE, offset)) {
			offset = radix_tree_find_next_bit(node, IDR_FREE, offset + 1);
			start = next_index(start, node, offset);
			if (start > max || start == 0)
				return ERR_PTR<void *>(-ENOSPC);
			while (offset == RADIX_TREE_MAP_SIZE) {
				offset = node->offset + 1;
				node = node->parent;
				if (!node)
					goto grow;
				shift = node->shift;
			}
			child = (radix_tree_node *)load_slot(&node->slots[offset]);
		}
		slot = &node->slots[offset];
	}

	iter->index = start;
	if (node)
		iter->next_index = 1 + zorka::min(max, start | node_maxindex(node));
	else
		iter->next_index = 1;
	iter->node = node;
	set_iter_tags(iter, node, offset, IDR_FREE);

	return slot;
}

} // namespace zorka
