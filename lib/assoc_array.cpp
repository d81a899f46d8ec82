// Associative arrays: walking, edits (insert, delete, clear), their
// application after the stores are prepared, and garbage collection.
#include <zorka/assoc_array.h>
#include <zorka/atomic.h>
#include <zorka/bug.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/kernel.h>
#include <zorka/rcupdate.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace zorka {

struct assoc_array_edit {
	rcu_head rcu;
	assoc_array *array;
	const assoc_array_ops *ops;
	const assoc_array_ops *ops_for_excised_subtree;
	assoc_array_ptr *leaf;
	assoc_array_ptr **leaf_p;
	assoc_array_ptr *dead_leaf;
	assoc_array_ptr *new_meta[3];
	assoc_array_ptr *excised_meta[1];
	assoc_array_ptr *excised_subtree;
	assoc_array_ptr **set_backpointers[ASSOC_ARRAY_FAN_OUT];
	assoc_array_ptr *set_backpointers_to;
	assoc_array_node *adjust_count_on;
	long adjust_count_by;
	struct {
		assoc_array_ptr **ptr;
		assoc_array_ptr *to;
	} set[2];
	struct {
		u8 *p;
		u8 to;
	} set_parent_slot[1];
	u8 segment_cache[ASSOC_ARRAY_FAN_OUT + 1];
};

namespace {

// Links a lock-free reader may be following: loaded with acquire, stored
// with release once what they point to is complete.
template <typename T> T *load(T *const *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
template <typename T> void publish(T **p, T *v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

constexpr int round_up_chunk(int n) { return (n + ASSOC_ARRAY_KEY_CHUNK_SIZE - 1) & ~ASSOC_ARRAY_KEY_CHUNK_MASK; }

size_t shortcut_size(int keylen) { return sizeof(assoc_array_shortcut) + (size_t)keylen * sizeof(unsigned long); }

void free_meta(assoc_array_ptr *ptr)
{
	if (assoc_array_ptr_is_node(ptr))
		kfree(assoc_array_ptr_to_node(ptr));
	else
		kfree(assoc_array_ptr_to_shortcut(ptr));
}

// Leaves of each node first, then its children, so a split running
// concurrently cannot hide leaves from the iterator (it may show some
// twice). Climbs back through the back pointers up to `stop`.
int assoc_array_subtree_iterate(const assoc_array_ptr *root, const assoc_array_ptr *stop,
				int (*iterator)(const void *leaf, void *iterator_data), void *iterator_data)
{
	const assoc_array_ptr *cursor = root, *ptr, *parent;
	const assoc_array_node *node;
	unsigned long has_meta;
	int slot, ret;

begin_node:
	if (assoc_array_ptr_is_shortcut(cursor))
		cursor = load(&assoc_array_ptr_to_shortcut(cursor)->next_node);
	node = assoc_array_ptr_to_node(cursor);

	has_meta = 0;
	for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = load(&node->slots[slot]);
		has_meta |= (unsigned long)ptr;
		if (ptr && assoc_array_ptr_is_leaf(ptr)) {
			ret = iterator(assoc_array_ptr_to_leaf(ptr), iterator_data);
			if (ret)
				return ret;
		}
	}
	if (!(has_meta & 1))
		goto finished_node;
	slot = 0;

continue_node:
	node = assoc_array_ptr_to_node(cursor);
	for (; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = load(&node->slots[slot]);
		if (assoc_array_ptr_is_meta(ptr)) {
			cursor = ptr;
			goto begin_node;
		}
	}

finished_node:
	parent = load(&node->back_pointer);
	slot = __atomic_load_n(&node->parent_slot, __ATOMIC_RELAXED);
	if (parent == stop)
		return 0;
	if (assoc_array_ptr_is_shortcut(parent)) {
		const assoc_array_shortcut *shortcut = assoc_array_ptr_to_shortcut(parent);
		cursor = parent;
		parent = load(&shortcut->back_pointer);
		slot = shortcut->parent_slot;
		if (parent == stop)
			return 0;
	}
	// The slot number of a part of the key space never changes: going on
	// after it makes progress even in a rebuilt parent.
	cursor = parent;
	slot++;
	goto continue_node;
}

enum assoc_array_walk_status {
	assoc_array_walk_tree_empty,
	assoc_array_walk_found_terminal_node,
	assoc_array_walk_found_wrong_shortcut,
};

struct assoc_array_walk_result {
	struct {
		assoc_array_node *node;
		int level;
		int slot;
	} terminal_node;
	struct {
		assoc_array_shortcut *shortcut;
		int level;
		int sc_level;
		unsigned long sc_segments;
		unsigned long dissimilarity;
	} wrong_shortcut;
};

// Follows the index key down to the node where it ends (its slot there is
// empty or holds a leaf) or to a shortcut that it leaves.
assoc_array_walk_status assoc_array_walk(const assoc_array *array, const assoc_array_ops *ops,
					 const void *index_key, assoc_array_walk_result *result)
{
	assoc_array_ptr *cursor = load(&array->root), *ptr;
	assoc_array_shortcut *shortcut;
	assoc_array_node *node;
	unsigned long segments = 0, sc_segments, dissimilarity;
	int level, sc_level, next_sc_level, slot;

	if (!cursor)
		return assoc_array_walk_tree_empty;
	level = 0;
	if (assoc_array_ptr_is_shortcut(cursor)) {
		// A shortcut at the root stands where the top node would: its
		// comparison starts at bit 0.
		level = -ASSOC_ARRAY_LEVEL_STEP;
		goto follow_shortcut;
	}

jumped:
	segments = ops->get_key_chunk(index_key, level);
consider_node:
	node = assoc_array_ptr_to_node(cursor);
	slot = (int)((segments >> (level & ASSOC_ARRAY_KEY_CHUNK_MASK)) & ASSOC_ARRAY_FAN_MASK);
	ptr = load(&node->slots[slot]);
	if (!ptr || assoc_array_ptr_is_leaf(ptr)) {
		result->terminal_node.node = node;
		result->terminal_node.level = level;
		result->terminal_node.slot = slot;
		return assoc_array_walk_found_terminal_node;
	}
	if (assoc_array_ptr_is_node(ptr)) {
		cursor = ptr;
		level += ASSOC_ARRAY_LEVEL_STEP;
		if ((level & ASSOC_ARRAY_KEY_CHUNK_MASK) != 0)
			goto consider_node;
		goto jumped;
	}
	cursor = ptr;

follow_shortcut:
	shortcut = assoc_array_ptr_to_shortcut(cursor);
	sc_level = level + ASSOC_ARRAY_LEVEL_STEP;
	BUG_ON(sc_level > shortcut->skip_to_level);
	do {
		// Whole chunks of the stored key, the last trimmed at the level
		// the shortcut skips to.
		if ((sc_level & ASSOC_ARRAY_KEY_CHUNK_MASK) == 0 || level < 0)
			segments = ops->get_key_chunk(index_key, sc_level);
		sc_segments = shortcut->index_key[sc_level >> ASSOC_ARRAY_KEY_CHUNK_SHIFT];
		dissimilarity = segments ^ sc_segments;
		if (round_up_chunk(sc_level + 1) > shortcut->skip_to_level) {
			int shift = shortcut->skip_to_level & ASSOC_ARRAY_KEY_CHUNK_MASK;
			if (shift)
				dissimilarity &= ~(~0UL << shift);
			next_sc_level = shortcut->skip_to_level;
		} else {
			next_sc_level = (sc_level + ASSOC_ARRAY_KEY_CHUNK_SIZE) & ~ASSOC_ARRAY_KEY_CHUNK_MASK;
		}
		if (dissimilarity != 0) {
			result->wrong_shortcut.shortcut = shortcut;
			result->wrong_shortcut.level = level;
			result->wrong_shortcut.sc_level = sc_level;
			result->wrong_shortcut.sc_segments = sc_segments;
			result->wrong_shortcut.dissimilarity = dissimilarity;
			return assoc_array_walk_found_wrong_shortcut;
		}
		sc_level = next_sc_level;
	} while (sc_level < shortcut->skip_to_level);

	cursor = load(&shortcut->next_node);
	level = sc_level;
	goto jumped;
}

// Frees a detached subtree: its blocks and, given ops, its leaves. It
// climbs back through the back pointers, never above the subtree's root. A
// shortcut may lead nowhere yet in a garbage collector's partial copy.
void assoc_array_destroy_subtree(assoc_array_ptr *root, const assoc_array_ops *ops)
{
	assoc_array_ptr *cursor = root, *parent;
	assoc_array_node *node;
	int slot;

	if (!cursor)
		return;

move_to_meta:
	if (assoc_array_ptr_is_shortcut(cursor)) {
		assoc_array_shortcut *shortcut = assoc_array_ptr_to_shortcut(cursor);
		if (!shortcut->next_node) {
			parent = shortcut->back_pointer;
			slot = shortcut->parent_slot;
			kfree(shortcut);
			if (cursor == root)
				return;
			node = assoc_array_ptr_to_node(parent);
			cursor = parent;
			slot++;
			goto continue_node;
		}
		cursor = shortcut->next_node;
	}
	node = assoc_array_ptr_to_node(cursor);
	slot = 0;

continue_node:
	for (; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		assoc_array_ptr *ptr = node->slots[slot];
		if (!ptr)
			continue;
		if (assoc_array_ptr_is_meta(ptr)) {
			cursor = ptr;
			goto move_to_meta;
		}
		if (ops)
			ops->free_object(assoc_array_ptr_to_leaf(ptr));
	}

	parent = node->back_pointer;
	slot = node->parent_slot;
	cursor = assoc_array_node_to_ptr(node);
	kfree(node);
	if (cursor == root)
		return;
	if (assoc_array_ptr_is_shortcut(parent)) {
		assoc_array_shortcut *shortcut = assoc_array_ptr_to_shortcut(parent);
		cursor = parent;
		parent = shortcut->back_pointer;
		slot = shortcut->parent_slot;
		kfree(shortcut);
		if (cursor == root)
			return;
	}
	node = assoc_array_ptr_to_node(parent);
	cursor = parent;
	slot++;
	goto continue_node;
}

void assoc_array_rcu_cleanup(rcu_head *head)
{
	assoc_array_edit *edit = container_of(head, assoc_array_edit, rcu);

	if (edit->dead_leaf)
		edit->ops->free_object(assoc_array_ptr_to_leaf(edit->dead_leaf));
	for (auto *meta : edit->excised_meta)
		if (meta)
			free_meta(meta);
	if (edit->excised_subtree)
		assoc_array_destroy_subtree(edit->excised_subtree, edit->ops_for_excised_subtree);
	kfree(edit);
}

// Where the parent keeps its pointer to a node or shortcut.
assoc_array_ptr **parent_link(assoc_array *array, assoc_array_ptr *back_pointer, int parent_slot)
{
	if (!back_pointer)
		return &array->root;
	if (assoc_array_ptr_is_shortcut(back_pointer))
		return &assoc_array_ptr_to_shortcut(back_pointer)->next_node;
	return &assoc_array_ptr_to_node(back_pointer)->slots[parent_slot];
}

unsigned int leaf_segment(const assoc_array_ops *ops, assoc_array_ptr *ptr, int level)
{
	unsigned long seg = ops->get_object_key_chunk(assoc_array_ptr_to_leaf(ptr), level);
	return (unsigned int)((seg >> (level & ASSOC_ARRAY_KEY_CHUNK_MASK)) & ASSOC_ARRAY_FAN_MASK);
}

bool assoc_array_insert_in_empty_tree(assoc_array_edit *edit)
{
	auto *new_n0 = (assoc_array_node *)kzalloc(sizeof(assoc_array_node), GFP_KERNEL);
	if (!new_n0)
		return false;
	edit->new_meta[0] = assoc_array_node_to_ptr(new_n0);
	edit->leaf_p = &new_n0->slots[0];
	edit->adjust_count_on = new_n0;
	edit->set[0].ptr = &edit->array->root;
	edit->set[0].to = assoc_array_node_to_ptr(new_n0);
	return true;
}

bool assoc_array_insert_into_terminal_node(assoc_array_edit *edit, const assoc_array_ops *ops,
					   const void *index_key, assoc_array_walk_result *result)
{
	assoc_array_node *node = result->terminal_node.node;
	int level = result->terminal_node.level;
	assoc_array_node *new_n0, *new_n1;
	assoc_array_ptr *ptr;
	int free_slot = -1, slot, next_slot, i, j;

	edit->segment_cache[ASSOC_ARRAY_FAN_OUT] = (u8)result->terminal_node.slot;

	// An equal key is replaced in place; else the first free slot takes it.
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		ptr = node->slots[i];
		if (!ptr) {
			if (free_slot < 0)
				free_slot = i;
			continue;
		}
		if (assoc_array_ptr_is_leaf(ptr) && ops->compare_object(assoc_array_ptr_to_leaf(ptr), index_key)) {
			edit->leaf_p = &node->slots[i];
			edit->dead_leaf = node->slots[i];
			edit->adjust_count_by = 0;
			return true;
		}
	}
	if (free_slot >= 0) {
		edit->leaf_p = &node->slots[free_slot];
		edit->adjust_count_on = node;
		return true;
	}

	// Full: a replacement node and a side node at least.
	new_n0 = (assoc_array_node *)kzalloc(sizeof(assoc_array_node), GFP_KERNEL);
	if (!new_n0)
		return false;
	edit->new_meta[0] = assoc_array_node_to_ptr(new_n0);
	new_n1 = (assoc_array_node *)kzalloc(sizeof(assoc_array_node), GFP_KERNEL);
	if (!new_n1)
		return false;
	edit->new_meta[1] = assoc_array_node_to_ptr(new_n1);

	{
		bool have_meta = false;
		for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
			ptr = node->slots[i];
			if (assoc_array_ptr_is_meta(ptr)) {
				edit->segment_cache[i] = 0xff;
				have_meta = true;
				continue;
			}
			edit->segment_cache[i] = (u8)leaf_segment(ops, ptr, level);
		}
		if (!have_meta) {
			unsigned int dissimilarity = 0, base_seg = edit->segment_cache[0];
			for (i = 1; i < ASSOC_ARRAY_FAN_OUT; i++)
				dissimilarity |= edit->segment_cache[i] ^ base_seg;
			if (dissimilarity == 0 && edit->segment_cache[ASSOC_ARRAY_FAN_OUT] == base_seg)
				goto all_leaves_cluster_together;
		}
	}

	// Split: new_n0 replaces the node, new_n1 takes the leaves that share
	// a slot.
	edit->set[0].to = assoc_array_node_to_ptr(new_n0);
	new_n0->back_pointer = node->back_pointer;
	new_n0->parent_slot = node->parent_slot;
	new_n1->back_pointer = assoc_array_node_to_ptr(new_n0);

do_split_node:
	new_n0->nr_leaves_on_branch = node->nr_leaves_on_branch;
	new_n1->nr_leaves_on_branch = 0;

	// Seventeen leaves for at most sixteen slots: two share one. A leaf
	// never shares a slot held by metadata (it would be behind it).
	slot = -1;
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT && slot < 0; i++) {
		if (edit->segment_cache[i] == 0xff)
			continue;
		for (j = i + 1; j < ASSOC_ARRAY_FAN_OUT + 1; j++)
			if (edit->segment_cache[j] == edit->segment_cache[i]) {
				slot = edit->segment_cache[i];
				break;
			}
	}
	BUG_ON(slot < 0 || slot >= ASSOC_ARRAY_FAN_OUT);
	new_n1->parent_slot = (u8)slot;

	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++)
		new_n0->slots[i] = assoc_array_ptr_is_meta(node->slots[i]) ? node->slots[i] : nullptr;
	BUG_ON(new_n0->slots[slot] != nullptr);
	new_n0->slots[slot] = assoc_array_node_to_ptr(new_n1);

	free_slot = -1;
	next_slot = 0;
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		if (assoc_array_ptr_is_meta(node->slots[i]))
			continue;
		if (edit->segment_cache[i] == slot) {
			new_n1->slots[next_slot++] = node->slots[i];
			new_n1->nr_leaves_on_branch++;
		} else {
			do
				free_slot++;
			while (new_n0->slots[free_slot]);
			new_n0->slots[free_slot] = node->slots[i];
		}
	}
	if (edit->segment_cache[ASSOC_ARRAY_FAN_OUT] != slot) {
		do
			free_slot++;
		while (new_n0->slots[free_slot]);
		edit->leaf_p = &new_n0->slots[free_slot];
		edit->adjust_count_on = new_n0;
	} else {
		edit->leaf_p = &new_n1->slots[next_slot++];
		edit->adjust_count_on = new_n1;
	}
	BUG_ON(next_slot <= 1);

	// Children of the old node now hang from its replacement.
	edit->set_backpointers_to = assoc_array_node_to_ptr(new_n0);
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		ptr = node->slots[i];
		if (!assoc_array_ptr_is_meta(ptr))
			continue;
		if (assoc_array_ptr_is_shortcut(ptr))
			edit->set_backpointers[i] = &assoc_array_ptr_to_shortcut(ptr)->back_pointer;
		else
			edit->set_backpointers[i] = &assoc_array_ptr_to_node(ptr)->back_pointer;
	}
	edit->set[0].ptr = parent_link(edit->array, node->back_pointer, node->parent_slot);
	edit->excised_meta[0] = assoc_array_node_to_ptr(node);
	return true;

all_leaves_cluster_together: {
	// All seventeen share this slot: skip the shared key bits with a
	// shortcut and split at the level where they first differ.
	int diff = 0x7fffffff;
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		int x = ops->diff_objects(assoc_array_ptr_to_leaf(node->slots[i]), index_key);
		if (x < diff) {
			BUG_ON(x < 0);
			diff = x;
		}
	}
	BUG_ON(diff < level + ASSOC_ARRAY_LEVEL_STEP);

	int keylen = round_up_chunk(diff) >> ASSOC_ARRAY_KEY_CHUNK_SHIFT;
	auto *new_s0 = (assoc_array_shortcut *)kzalloc(shortcut_size(keylen), GFP_KERNEL);
	if (!new_s0)
		return false;
	edit->new_meta[2] = assoc_array_shortcut_to_ptr(new_s0);
	edit->set[0].to = assoc_array_shortcut_to_ptr(new_s0);
	new_s0->back_pointer = node->back_pointer;
	new_s0->parent_slot = node->parent_slot;
	new_s0->next_node = assoc_array_node_to_ptr(new_n0);
	new_n0->back_pointer = assoc_array_shortcut_to_ptr(new_s0);
	new_n0->parent_slot = 0;
	new_n1->back_pointer = assoc_array_node_to_ptr(new_n0);

	new_s0->skip_to_level = level = diff & ~ASSOC_ARRAY_LEVEL_STEP_MASK;
	BUG_ON(level <= 0);
	for (i = 0; i < keylen; i++)
		new_s0->index_key[i] = ops->get_key_chunk(index_key, i * ASSOC_ARRAY_KEY_CHUNK_SIZE);
	if (level & ASSOC_ARRAY_KEY_CHUNK_MASK)
		new_s0->index_key[keylen - 1] &= ~(~0UL << (level & ASSOC_ARRAY_KEY_CHUNK_MASK));

	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++)
		edit->segment_cache[i] = (u8)leaf_segment(ops, node->slots[i], level);
	unsigned long seg = ops->get_key_chunk(index_key, level) >> (level & ASSOC_ARRAY_KEY_CHUNK_MASK);
	edit->segment_cache[ASSOC_ARRAY_FAN_OUT] = (u8)(seg & ASSOC_ARRAY_FAN_MASK);
	goto do_split_node;
}
}

bool assoc_array_insert_mid_shortcut(assoc_array_edit *edit, assoc_array_walk_result *result)
{
	assoc_array_shortcut *shortcut = result->wrong_shortcut.shortcut;
	int level = result->wrong_shortcut.level;
	int sc_level = result->wrong_shortcut.sc_level;
	unsigned long sc_segments = result->wrong_shortcut.sc_segments;
	unsigned long dissimilarity = result->wrong_shortcut.dissimilarity;

	// The level of the first difference: a new node goes there.
	int diff = (int)__builtin_ctzl(dissimilarity) & ~ASSOC_ARRAY_LEVEL_STEP_MASK;
	diff += sc_level & ~ASSOC_ARRAY_KEY_CHUNK_MASK;

	BUG_ON(shortcut->back_pointer && assoc_array_ptr_is_shortcut(shortcut->back_pointer));
	edit->set[0].ptr = parent_link(edit->array, shortcut->back_pointer, shortcut->parent_slot);
	edit->excised_meta[0] = assoc_array_shortcut_to_ptr(shortcut);

	auto *new_n0 = (assoc_array_node *)kzalloc(sizeof(assoc_array_node), GFP_KERNEL);
	if (!new_n0)
		return false;
	edit->new_meta[0] = assoc_array_node_to_ptr(new_n0);
	edit->adjust_count_on = new_n0;

	// A leading shortcut for the part of the old one before the difference.
	level += ASSOC_ARRAY_LEVEL_STEP;
	if (diff > level) {
		int keylen = round_up_chunk(diff) >> ASSOC_ARRAY_KEY_CHUNK_SHIFT;
		auto *new_s0 = (assoc_array_shortcut *)kzalloc(shortcut_size(keylen), GFP_KERNEL);
		if (!new_s0)
			return false;
		edit->new_meta[1] = assoc_array_shortcut_to_ptr(new_s0);
		edit->set[0].to = assoc_array_shortcut_to_ptr(new_s0);
		new_s0->back_pointer = shortcut->back_pointer;
		new_s0->parent_slot = shortcut->parent_slot;
		new_s0->next_node = assoc_array_node_to_ptr(new_n0);
		new_s0->skip_to_level = diff;
		new_n0->back_pointer = assoc_array_shortcut_to_ptr(new_s0);
		new_n0->parent_slot = 0;
		memcpy(new_s0->index_key, shortcut->index_key, (size_t)keylen * sizeof(unsigned long));
		if (diff & ASSOC_ARRAY_KEY_CHUNK_MASK)
			new_s0->index_key[keylen - 1] &= ~(~0UL << (diff & ASSOC_ARRAY_KEY_CHUNK_MASK));
	} else {
		edit->set[0].to = assoc_array_node_to_ptr(new_n0);
		new_n0->back_pointer = shortcut->back_pointer;
		new_n0->parent_slot = (u8)shortcut->parent_slot;
	}

	assoc_array_node *side = assoc_array_ptr_to_node(shortcut->next_node);
	new_n0->nr_leaves_on_branch = side->nr_leaves_on_branch;

	int sc_slot = (int)((sc_segments >> (diff & ASSOC_ARRAY_KEY_CHUNK_MASK)) & ASSOC_ARRAY_FAN_MASK);

	// A trailing shortcut for the rest, or the target directly.
	level = diff + ASSOC_ARRAY_LEVEL_STEP;
	if (level < shortcut->skip_to_level) {
		int keylen = round_up_chunk(shortcut->skip_to_level) >> ASSOC_ARRAY_KEY_CHUNK_SHIFT;
		auto *new_s1 = (assoc_array_shortcut *)kzalloc(shortcut_size(keylen), GFP_KERNEL);
		if (!new_s1)
			return false;
		edit->new_meta[2] = assoc_array_shortcut_to_ptr(new_s1);
		new_s1->back_pointer = assoc_array_node_to_ptr(new_n0);
		new_s1->parent_slot = sc_slot;
		new_s1->next_node = shortcut->next_node;
		new_s1->skip_to_level = shortcut->skip_to_level;
		new_n0->slots[sc_slot] = assoc_array_shortcut_to_ptr(new_s1);
		memcpy(new_s1->index_key, shortcut->index_key, (size_t)keylen * sizeof(unsigned long));
		edit->set[1].ptr = &side->back_pointer;
		edit->set[1].to = assoc_array_shortcut_to_ptr(new_s1);
	} else {
		// The parent slot changes before the back pointer does.
		new_n0->slots[sc_slot] = shortcut->next_node;
		edit->set_parent_slot[0].p = &side->parent_slot;
		edit->set_parent_slot[0].to = (u8)sc_slot;
		edit->set[1].ptr = &side->back_pointer;
		edit->set[1].to = assoc_array_node_to_ptr(new_n0);
	}

	edit->leaf_p = &new_n0->slots[sc_slot == 0 ? 1 : 0];
	return true;
}

struct assoc_array_delete_collapse_context {
	assoc_array_node *node;
	const void *skip_leaf;
	int slot;
};

int assoc_array_delete_collapse_iterator(const void *leaf, void *iterator_data)
{
	auto *collapse = (assoc_array_delete_collapse_context *)iterator_data;
	if (leaf == collapse->skip_leaf)
		return 0;
	BUG_ON(collapse->slot >= ASSOC_ARRAY_FAN_OUT);
	collapse->node->slots[collapse->slot++] = assoc_array_leaf_to_ptr(leaf);
	return 0;
}

} // namespace

void *assoc_array_find(const assoc_array *array, const assoc_array_ops *ops, const void *index_key)
{
	assoc_array_walk_result result;
	if (assoc_array_walk(array, ops, index_key, &result) != assoc_array_walk_found_terminal_node)
		return nullptr;
	// Leaves of a node may sit in any of its slots.
	const assoc_array_node *node = result.terminal_node.node;
	for (int slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		const assoc_array_ptr *ptr = load(&node->slots[slot]);
		if (ptr && assoc_array_ptr_is_leaf(ptr)) {
			const void *leaf = assoc_array_ptr_to_leaf(ptr);
			if (ops->compare_object(leaf, index_key))
				return (void *)leaf;
		}
	}
	return nullptr;
}

int assoc_array_iterate(const assoc_array *array, int (*iterator)(const void *object, void *iterator_data),
			void *iterator_data)
{
	assoc_array_ptr *root = load(&array->root);
	if (!root)
		return 0;
	return assoc_array_subtree_iterate(root, nullptr, iterator, iterator_data);
}

assoc_array_edit *assoc_array_insert(assoc_array *array, const assoc_array_ops *ops, const void *index_key,
				     void *object)
{
	assoc_array_walk_result result;

	// Bit 0 tells leaves from metadata.
	BUG_ON(assoc_array_ptr_is_meta(assoc_array_leaf_to_ptr(object)));

	auto *edit = (assoc_array_edit *)kzalloc(sizeof(assoc_array_edit), GFP_KERNEL);
	if (!edit)
		return ERR_PTR<assoc_array_edit>(-ENOMEM);
	edit->array = array;
	edit->ops = ops;
	edit->leaf = assoc_array_leaf_to_ptr(object);
	edit->adjust_count_by = 1;

	bool ok = false;
	switch (assoc_array_walk(array, ops, index_key, &result)) {
	case assoc_array_walk_tree_empty:
		ok = assoc_array_insert_in_empty_tree(edit);
		break;
	case assoc_array_walk_found_terminal_node:
		ok = assoc_array_insert_into_terminal_node(edit, ops, index_key, &result);
		break;
	case assoc_array_walk_found_wrong_shortcut:
		ok = assoc_array_insert_mid_shortcut(edit, &result);
		break;
	}
	if (ok)
		return edit;
	assoc_array_cancel_edit(edit);
	return ERR_PTR<assoc_array_edit>(-ENOMEM);
}

void assoc_array_insert_set_object(assoc_array_edit *edit, void *object)
{
	BUG_ON(!object);
	edit->leaf = assoc_array_leaf_to_ptr(object);
}

assoc_array_edit *assoc_array_delete(assoc_array *array, const assoc_array_ops *ops, const void *index_key)
{
	assoc_array_walk_result result;
	assoc_array_node *node;
	int slot;

	auto *edit = (assoc_array_edit *)kzalloc(sizeof(assoc_array_edit), GFP_KERNEL);
	if (!edit)
		return ERR_PTR<assoc_array_edit>(-ENOMEM);
	edit->array = array;
	edit->ops = ops;
	edit->adjust_count_by = -1;

	if (assoc_array_walk(array, ops, index_key, &result) != assoc_array_walk_found_terminal_node)
		goto not_found;
	node = result.terminal_node.node;
	for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		assoc_array_ptr *ptr = node->slots[slot];
		if (ptr && assoc_array_ptr_is_leaf(ptr) &&
		    ops->compare_object(assoc_array_ptr_to_leaf(ptr), index_key))
			goto found_leaf;
	}
not_found:
	assoc_array_cancel_edit(edit);
	return nullptr;

found_leaf:
	BUG_ON(array->nr_leaves_on_tree <= 0);
	edit->dead_leaf = node->slots[slot];
	edit->set[0].ptr = &node->slots[slot];
	edit->set[0].to = nullptr;
	edit->adjust_count_on = node;

	if (array->nr_leaves_on_tree == 1) {
		// The last leaf: the whole tree goes.
		edit->set[1].ptr = &array->root;
		edit->set[1].to = nullptr;
		edit->adjust_count_on = nullptr;
		edit->excised_subtree = array->root;
		return edit;
	}

	// Collapse a subtree that now fits one node, from as high up as the
	// counts allow.
	if (node->nr_leaves_on_branch <= ASSOC_ARRAY_FAN_OUT + 1) {
		bool has_meta = false;
		for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++)
			if (assoc_array_ptr_is_meta(node->slots[i])) {
				has_meta = true;
				break;
			}

		assoc_array_node *parent = node;
		for (;;) {
			assoc_array_ptr *ptr = parent->back_pointer;
			if (!ptr)
				break;
			if (assoc_array_ptr_is_shortcut(ptr)) {
				ptr = assoc_array_ptr_to_shortcut(ptr)->back_pointer;
				if (!ptr)
					break;
			}
			assoc_array_node *grandparent = assoc_array_ptr_to_node(ptr);
			if (grandparent->nr_leaves_on_branch > ASSOC_ARRAY_FAN_OUT + 1)
				break;
			parent = grandparent;
		}

		// Nothing to gain when the node already holds all its leaves.
		if (has_meta || parent != node) {
			node = parent;
			auto *new_n0 = (assoc_array_node *)kzalloc(sizeof(assoc_array_node), GFP_KERNEL);
			if (!new_n0) {
				assoc_array_cancel_edit(edit);
				return ERR_PTR<assoc_array_edit>(-ENOMEM);
			}
			edit->new_meta[0] = assoc_array_node_to_ptr(new_n0);
			new_n0->back_pointer = node->back_pointer;
			new_n0->parent_slot = node->parent_slot;
			new_n0->nr_leaves_on_branch = node->nr_leaves_on_branch;
			edit->adjust_count_on = new_n0;

			assoc_array_delete_collapse_context collapse = {new_n0, assoc_array_ptr_to_leaf(edit->dead_leaf), 0};
			assoc_array_subtree_iterate(assoc_array_node_to_ptr(node), node->back_pointer,
						    assoc_array_delete_collapse_iterator, &collapse);
			BUG_ON((unsigned long)collapse.slot != new_n0->nr_leaves_on_branch - 1);

			edit->set[1].ptr = parent_link(array, node->back_pointer, node->parent_slot);
			edit->set[1].to = assoc_array_node_to_ptr(new_n0);
			edit->excised_subtree = assoc_array_node_to_ptr(node);
		}
	}
	return edit;
}

assoc_array_edit *assoc_array_clear(assoc_array *array, const assoc_array_ops *ops)
{
	if (!array->root)
		return nullptr;
	auto *edit = (assoc_array_edit *)kzalloc(sizeof(assoc_array_edit), GFP_KERNEL);
	if (!edit)
		return ERR_PTR<assoc_array_edit>(-ENOMEM);
	edit->array = array;
	edit->ops = ops;
	edit->set[1].ptr = &array->root;
	edit->set[1].to = nullptr;
	edit->excised_subtree = array->root;
	edit->ops_for_excised_subtree = ops;
	return edit;
}

void assoc_array_apply_edit(assoc_array_edit *edit)
{
	// Each group is visible before the next: leaf, parent slot, back
	// pointers, then the stores that publish the new structure.
	if (edit->leaf_p)
		publish(edit->leaf_p, edit->leaf);
	smp_wmb();
	for (auto &s : edit->set_parent_slot)
		if (s.p)
			__atomic_store_n(s.p, s.to, __ATOMIC_RELEASE);
	smp_wmb();
	for (auto *bp : edit->set_backpointers)
		if (bp)
			publish(bp, edit->set_backpointers_to);
	smp_wmb();
	for (auto &s : edit->set)
		if (s.ptr)
			publish(s.ptr, s.to);

	assoc_array *array = edit->array;
	if (!array->root) {
		array->nr_leaves_on_tree = 0;
	} else if (edit->adjust_count_on) {
		assoc_array_node *node = edit->adjust_count_on;
		for (;;) {
			node->nr_leaves_on_branch += (unsigned long)edit->adjust_count_by;
			assoc_array_ptr *ptr = node->back_pointer;
			if (!ptr)
				break;
			if (assoc_array_ptr_is_shortcut(ptr)) {
				ptr = assoc_array_ptr_to_shortcut(ptr)->back_pointer;
				if (!ptr)
					break;
			}
			node = assoc_array_ptr_to_node(ptr);
		}
		array->nr_leaves_on_tree += (unsigned long)edit->adjust_count_by;
	}

	call_rcu(&edit->rcu, assoc_array_rcu_cleanup);
}

void assoc_array_cancel_edit(assoc_array_edit *edit)
{
	for (auto *ptr : edit->new_meta)
		if (ptr)
			free_meta(ptr);
	kfree(edit);
}

void assoc_array_destroy(assoc_array *array, const assoc_array_ops *ops)
{
	assoc_array_destroy_subtree(array->root, ops);
	array->root = nullptr;
	array->nr_leaves_on_tree = 0;
}

int assoc_array_gc(assoc_array *array, const assoc_array_ops *ops, bool (*iterator)(void *object, void *iterator_data),
		   void *iterator_data)
{
	assoc_array_shortcut *shortcut, *new_s;
	assoc_array_node *node, *new_n;
	assoc_array_ptr *cursor, *ptr;
	assoc_array_ptr *new_root = nullptr, *new_parent = nullptr, **new_ptr_pp = &new_root;
	unsigned long nr_leaves_on_tree = 0;
	int slot, nr_free, next_slot;
	bool retained;

	if (!array->root)
		return 0;

	auto *edit = (assoc_array_edit *)kzalloc(sizeof(assoc_array_edit), GFP_KERNEL);
	if (!edit)
		return -ENOMEM;
	edit->array = array;
	edit->ops = ops;
	edit->ops_for_excised_subtree = ops;
	edit->set[0].ptr = &array->root;
	edit->excised_subtree = array->root;

	cursor = array->root;

descend:
	if (assoc_array_ptr_is_shortcut(cursor)) {
		shortcut = assoc_array_ptr_to_shortcut(cursor);
		int keylen = round_up_chunk(shortcut->skip_to_level) >> ASSOC_ARRAY_KEY_CHUNK_SHIFT;
		new_s = (assoc_array_shortcut *)kmalloc(shortcut_size(keylen), GFP_KERNEL);
		if (!new_s)
			goto enomem;
		memcpy(new_s, shortcut, shortcut_size(keylen));
		new_s->back_pointer = new_parent;
		new_s->next_node = nullptr;
		*new_ptr_pp = new_parent = assoc_array_shortcut_to_ptr(new_s);
		new_ptr_pp = &new_s->next_node;
		cursor = shortcut->next_node;
	}

	node = assoc_array_ptr_to_node(cursor);
	new_n = (assoc_array_node *)kzalloc(sizeof(assoc_array_node), GFP_KERNEL);
	if (!new_n)
		goto enomem;
	new_n->back_pointer = new_parent;
	new_n->parent_slot = node->parent_slot;
	*new_ptr_pp = new_parent = assoc_array_node_to_ptr(new_n);
	new_ptr_pp = nullptr;
	slot = 0;

continue_node:
	// Keep the leaves the iterator accepts; copy subtrees depth first.
	for (; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = node->slots[slot];
		if (!ptr)
			continue;
		if (assoc_array_ptr_is_leaf(ptr)) {
			if (iterator(assoc_array_ptr_to_leaf(ptr), iterator_data))
				new_n->slots[slot] = ptr;
			continue;
		}
		new_ptr_pp = &new_n->slots[slot];
		cursor = ptr;
		goto descend;
	}

retry_compress:
	new_n->nr_leaves_on_branch = 0;
	nr_free = 0;
	for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = new_n->slots[slot];
		if (!ptr)
			nr_free++;
		else if (assoc_array_ptr_is_leaf(ptr))
			new_n->nr_leaves_on_branch++;
	}

	// Fold in the children whose leaves fit the free slots.
	retained = false;
	next_slot = 0;
	for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = new_n->slots[slot];
		if (!ptr || assoc_array_ptr_is_leaf(ptr))
			continue;
		assoc_array_shortcut *s = nullptr;
		if (assoc_array_ptr_is_shortcut(ptr)) {
			s = assoc_array_ptr_to_shortcut(ptr);
			ptr = s->next_node;
		}
		assoc_array_node *child = assoc_array_ptr_to_node(ptr);
		new_n->nr_leaves_on_branch += child->nr_leaves_on_branch;

		if (child->nr_leaves_on_branch <= (unsigned long)nr_free + 1) {
			// A shortcut over so few leaves was removed on the way up.
			BUG_ON(s);
			new_n->slots[slot] = nullptr;
			nr_free++;
			if (slot < next_slot)
				next_slot = slot;
			for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
				assoc_array_ptr *p = child->slots[i];
				if (!p)
					continue;
				BUG_ON(assoc_array_ptr_is_meta(p));
				while (new_n->slots[next_slot])
					next_slot++;
				BUG_ON(next_slot >= ASSOC_ARRAY_FAN_OUT);
				new_n->slots[next_slot++] = p;
				nr_free--;
			}
			kfree(child);
		} else {
			retained = true;
		}
	}
	if (retained && new_n->nr_leaves_on_branch <= ASSOC_ARRAY_FAN_OUT)
		goto retry_compress;

	nr_leaves_on_tree = new_n->nr_leaves_on_branch;

	// A node holding only a shortcut gives way to it (and a shortcut
	// before the node goes too).
	if (nr_free == ASSOC_ARRAY_FAN_OUT - 1) {
		for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++)
			if ((ptr = new_n->slots[slot]))
				break;
		if (assoc_array_ptr_is_meta(ptr) && assoc_array_ptr_is_shortcut(ptr)) {
			new_s = assoc_array_ptr_to_shortcut(ptr);
			new_parent = new_n->back_pointer;
			slot = new_n->parent_slot;
			kfree(new_n);
			if (!new_parent) {
				new_s->back_pointer = nullptr;
				new_s->parent_slot = 0;
				new_root = ptr;
				goto gc_complete;
			}
			if (assoc_array_ptr_is_shortcut(new_parent)) {
				assoc_array_shortcut *s = assoc_array_ptr_to_shortcut(new_parent);
				new_parent = new_s->back_pointer = s->back_pointer;
				slot = new_s->parent_slot = s->parent_slot;
				kfree(s);
				if (!new_parent) {
					new_s->back_pointer = nullptr;
					new_s->parent_slot = 0;
					new_root = ptr;
					goto gc_complete;
				}
			}
			new_s->back_pointer = new_parent;
			new_s->parent_slot = slot;
			new_n = assoc_array_ptr_to_node(new_parent);
			new_n->slots[slot] = ptr;
			goto ascend_old_tree;
		}
	}

	// A shortcut leading to a node of at most 16 leaves is dropped.
	ptr = new_n->back_pointer;
	if (!ptr)
		goto gc_complete;
	if (assoc_array_ptr_is_shortcut(ptr)) {
		new_s = assoc_array_ptr_to_shortcut(ptr);
		new_parent = new_s->back_pointer;
		slot = new_s->parent_slot;
		if (new_n->nr_leaves_on_branch <= ASSOC_ARRAY_FAN_OUT) {
			new_n->back_pointer = new_parent;
			new_n->parent_slot = (u8)slot;
			kfree(new_s);
			if (!new_parent) {
				new_root = assoc_array_node_to_ptr(new_n);
				goto gc_complete;
			}
			assoc_array_ptr_to_node(new_parent)->slots[slot] = assoc_array_node_to_ptr(new_n);
		}
	} else {
		new_parent = ptr;
	}
	new_n = assoc_array_ptr_to_node(new_parent);

ascend_old_tree:
	ptr = node->back_pointer;
	if (assoc_array_ptr_is_shortcut(ptr)) {
		shortcut = assoc_array_ptr_to_shortcut(ptr);
		slot = shortcut->parent_slot;
		cursor = shortcut->back_pointer;
		if (!cursor)
			goto gc_complete;
	} else {
		slot = node->parent_slot;
		cursor = ptr;
	}
	BUG_ON(!cursor);
	node = assoc_array_ptr_to_node(cursor);
	slot++;
	goto continue_node;

gc_complete:
	// Nothing kept: the array is empty, not a tree of empty nodes.
	if (nr_leaves_on_tree == 0) {
		assoc_array_destroy_subtree(new_root, nullptr);
		new_root = nullptr;
	}
	edit->set[0].to = new_root;
	assoc_array_apply_edit(edit);
	array->nr_leaves_on_tree = nr_leaves_on_tree;
	return 0;

enomem:
	// The partial copy shares its leaves with the live tree: free only
	// its own blocks.
	assoc_array_destroy_subtree(new_root, nullptr);
	kfree(edit);
	return -ENOMEM;
}

} // namespace zorka
