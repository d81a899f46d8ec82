// Intrusive red-black trees.
//
// The node is embedded in the object and the tree owns nothing: callers
// descend and compare themselves, link the new node as a red leaf with
// rb_link_node, and ask for rebalancing with rb_insert_color. Links are
// written with single stores so that a lock-free reader never sees a torn
// pointer.
#pragma once

#include <zorka/compiler.h>
#include <zorka/kernel.h>
#include <zorka/rcupdate.h>
#include <zorka/types.h>

namespace zorka {

// The parent pointer with the colour in bit 0 (0 red, 1 black); bit 1 stays
// clear, hence the alignment.
struct rb_node {
	unsigned long __rb_parent_color;
	struct rb_node *rb_right;
	struct rb_node *rb_left;
} __attribute__((aligned(sizeof(long))));

struct rb_root {
	struct rb_node *rb_node;
};

// Caches the smallest node, so the minimum costs nothing.
struct rb_root_cached {
	struct rb_root rb_root;
	struct rb_node *rb_leftmost;
};

static_assert(offsetof(rb_node, __rb_parent_color) == 0);
static_assert(offsetof(rb_node, rb_right) == 8);
static_assert(offsetof(rb_node, rb_left) == 16);

#define RB_ROOT (::zorka::rb_root{nullptr})
#define RB_ROOT_CACHED (::zorka::rb_root_cached{{nullptr}, nullptr})

inline rb_node *rb_parent(const rb_node *r)
{
	return reinterpret_cast<rb_node *>(r->__rb_parent_color & ~3UL);
}

inline bool RB_EMPTY_ROOT(const rb_root *root)
{
	return READ_ONCE(root->rb_node) == nullptr;
}

// An empty node is one not in any tree: its parent word is its own address.
inline bool RB_EMPTY_NODE(const rb_node *node)
{
	return node->__rb_parent_color == reinterpret_cast<unsigned long>(node);
}

inline void RB_CLEAR_NODE(rb_node *node)
{
	node->__rb_parent_color = reinterpret_cast<unsigned long>(node);
}

void rb_insert_color(rb_node *node, rb_root *root);
void rb_erase(rb_node *node, rb_root *root);

rb_node *rb_next(const rb_node *node);
rb_node *rb_prev(const rb_node *node);
rb_node *rb_first(const rb_root *root);
rb_node *rb_last(const rb_root *root);

// Children before parents: a whole tree can be freed while walking.
rb_node *rb_first_postorder(const rb_root *root);
rb_node *rb_next_postorder(const rb_node *node);

// `new_` takes `victim`'s place; it must sort in the same place.
void rb_replace_node(rb_node *victim, rb_node *new_, rb_root *root);
void rb_replace_node_rcu(rb_node *victim, rb_node *new_, rb_root *root);

// Links `node` as a red leaf at `*rb_link` under `parent`.
inline void rb_link_node(rb_node *node, rb_node *parent, rb_node **rb_link)
{
	node->__rb_parent_color = reinterpret_cast<unsigned long>(parent);
	node->rb_left = node->rb_right = nullptr;
	WRITE_ONCE(*rb_link, node);
}

inline void rb_link_node_rcu(rb_node *node, rb_node *parent, rb_node **rb_link)
{
	node->__rb_parent_color = reinterpret_cast<unsigned long>(parent);
	node->rb_left = node->rb_right = nullptr;
	rcu_assign_pointer(*rb_link, node);
}

// ---- trees with a cached leftmost node ----

inline rb_node *rb_first_cached(const rb_root_cached *root)
{
	return root->rb_leftmost;
}

inline void rb_insert_color_cached(rb_node *node, rb_root_cached *root, bool leftmost)
{
	if (leftmost)
		root->rb_leftmost = node;
	rb_insert_color(node, &root->rb_root);
}

// Returns the new leftmost node when `node` was the leftmost, else NULL.
inline rb_node *rb_erase_cached(rb_node *node, rb_root_cached *root)
{
	rb_node *leftmost = nullptr;

	if (root->rb_leftmost == node)
		leftmost = root->rb_leftmost = rb_next(node);
	rb_erase(node, &root->rb_root);
	return leftmost;
}

inline void rb_replace_node_cached(rb_node *victim, rb_node *new_, rb_root_cached *root)
{
	if (root->rb_leftmost == victim)
		root->rb_leftmost = new_;
	rb_replace_node(victim, new_, &root->rb_root);
}

// ---- descent helpers: strictly less goes left, equal goes right ----

// Inserts `node`; returns it if it became the leftmost, else NULL.
template <typename Less>
inline rb_node *rb_add_cached(rb_node *node, rb_root_cached *tree, Less less)
{
	rb_node **link = &tree->rb_root.rb_node;
	rb_node *parent = nullptr;
	bool leftmost = true;

	while (*link) {
		parent = *link;
		if (less(node, parent)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(node, parent, link);
	rb_insert_color_cached(node, tree, leftmost);
	return leftmost ? node : nullptr;
}

template <typename Less>
inline void rb_add(rb_node *node, rb_root *tree, Less less)
{
	rb_node **link = &tree->rb_node;
	rb_node *parent = nullptr;

	while (*link) {
		parent = *link;
		link = less(node, parent) ? &parent->rb_left : &parent->rb_right;
	}
	rb_link_node(node, parent, link);
	rb_insert_color(node, tree);
}

// `cmp(key, node)` < 0: the key sorts before the node.
template <typename Key, typename Cmp>
inline rb_node *rb_find(const Key &key, const rb_root *tree, Cmp cmp)
{
	rb_node *node = tree->rb_node;

	while (node) {
		int c = cmp(key, node);
		// The hit is rare; the direction is a select, not a branch that
		// random keys mispredict.
		if (unlikely(c == 0))
			return node;
		node = c < 0 ? node->rb_left : node->rb_right;
	}
	return nullptr;
}

} // namespace zorka

#define rb_entry(ptr, type, member) container_of(ptr, type, member)
#define rb_entry_safe(ptr, type, member) ({					\
	auto __ptr = (ptr);							\
	__ptr ? rb_entry(__ptr, type, member) : nullptr;			\
})

// Post-order walk that tolerates freeing `pos`.
#define rbtree_postorder_for_each_entry_safe(pos, n, root, field)		\
	for (pos = rb_entry_safe(::zorka::rb_first_postorder(root), __typeof__(*pos), field); \
	     pos && ({ n = rb_entry_safe(::zorka::rb_next_postorder(&pos->field),	\
					 __typeof__(*pos), field); 1; });	\
	     pos = n)
