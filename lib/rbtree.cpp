// Red-black tree rebalancing and iteration.
//
// Rules: every node is red or black, the root is black, a red node has no
// red child, and every path from a node down to a leaf passes the same
// number of black nodes. The rebalancing passes are templates over the
// augmented `rotate` callback so that plain trees pay nothing for it.
#include <zorka/rbtree_augmented.h>

namespace zorka {

// Only valid on a red node: its parent word is the bare parent pointer.
static inline rb_node *rb_red_parent(rb_node *red)
{
	return reinterpret_cast<rb_node *>(red->__rb_parent_color);
}

static inline void rb_set_black(rb_node *rb)
{
	rb->__rb_parent_color |= RB_BLACK;
}

// `new_` takes `old`'s parent word and place; `old` hangs under `new_`.
static inline void __rb_rotate_set_parents(rb_node *old, rb_node *new_, rb_root *root,
					   unsigned long color)
{
	rb_node *parent = rb_parent(old);

	new_->__rb_parent_color = old->__rb_parent_color;
	rb_set_parent_color(old, new_, color);
	__rb_change_child(old, new_, parent, root);
}

template <typename Rotate>
static __always_inline void __rb_insert(rb_node *node, rb_root *root, Rotate augment_rotate)
{
	rb_node *parent = rb_red_parent(node), *gparent, *tmp;

	for (;;) {
		if (unlikely(!parent)) {
			// The root is black.
			rb_set_parent_color(node, nullptr, RB_BLACK);
			break;
		}
		if (rb_is_black(parent))
			break;

		// A red parent is never the root, so gparent exists.
		gparent = rb_red_parent(parent);
		tmp = gparent->rb_right;
		if (parent != tmp) {
			// parent == gparent->rb_left
			if (tmp && rb_is_red(tmp)) {
				// Red uncle: push the red up and go on from gparent.
				rb_set_parent_color(tmp, gparent, RB_BLACK);
				rb_set_parent_color(parent, gparent, RB_BLACK);
				node = gparent;
				parent = rb_parent(node);
				rb_set_parent_color(node, parent, RB_RED);
				continue;
			}

			tmp = parent->rb_right;
			if (node == tmp) {
				// Inner child: rotate left at parent to make it outer.
				tmp = node->rb_left;
				WRITE_ONCE(parent->rb_right, tmp);
				WRITE_ONCE(node->rb_left, parent);
				if (tmp)
					rb_set_parent_color(tmp, parent, RB_BLACK);
				rb_set_parent_color(parent, node, RB_RED);
				augment_rotate(parent, node);
				parent = node;
				tmp = node->rb_right;
			}

			// Outer child: rotate right at gparent.
			WRITE_ONCE(gparent->rb_left, tmp);
			WRITE_ONCE(parent->rb_right, gparent);
			if (tmp)
				rb_set_parent_color(tmp, gparent, RB_BLACK);
			__rb_rotate_set_parents(gparent, parent, root, RB_RED);
			augment_rotate(gparent, parent);
			break;
		} else {
			tmp = gparent->rb_left;
			if (tmp && rb_is_red(tmp)) {
				rb_set_parent_color(tmp, gparent, RB_BLACK);
				rb_set_parent_color(parent, gparent, RB_BLACK);
				node = gparent;
				parent = rb_parent(node);
				rb_set_parent_color(node, parent, RB_RED);
				continue;
			}

			tmp = parent->rb_left;
			if (node == tmp) {
				tmp = node->rb_right;
				WRITE_ONCE(parent->rb_left, tmp);
				WRITE_ONCE(node->rb_right, parent);
				if (tmp)
					rb_set_parent_color(tmp, parent, RB_BLACK);
				rb_set_parent_color(parent, node, RB_RED);
				augment_rotate(parent, node);
				parent = node;
				tmp = node->rb_left;
			}

			WRITE_ONCE(gparent->rb_right, tmp);
			WRITE_ONCE(parent->rb_left, gparent);
			if (tmp)
				rb_set_parent_color(tmp, gparent, RB_BLACK);
			__rb_rotate_set_parents(gparent, parent, root, RB_RED);
			augment_rotate(gparent, parent);
			break;
		}
	}
}

// Restores the black height after a black leaf was removed below `parent`
// (`node` is NULL on the first pass: the removed leaf's place).
template <typename Rotate>
static __always_inline void ____rb_erase_color(rb_node *parent, rb_root *root,
					       Rotate augment_rotate)
{
	rb_node *node = nullptr, *sibling, *tmp1, *tmp2;

	for (;;) {
		sibling = parent->rb_right;
		if (node != sibling) {
			// node == parent->rb_left (or NULL with the sibling on the right)
			if (rb_is_red(sibling)) {
				// Red sibling: rotate left at parent; its inner
				// child becomes the new (black) sibling.
				tmp1 = sibling->rb_left;
				WRITE_ONCE(parent->rb_right, tmp1);
				WRITE_ONCE(sibling->rb_left, parent);
				rb_set_parent_color(tmp1, parent, RB_BLACK);
				__rb_rotate_set_parents(parent, sibling, root, RB_RED);
				augment_rotate(parent, sibling);
				sibling = tmp1;
			}
			tmp1 = sibling->rb_right;
			if (!tmp1 || rb_is_black(tmp1)) {
				tmp2 = sibling->rb_left;
				if (!tmp2 || rb_is_black(tmp2)) {
					// Both nephews black: recolour and climb.
					rb_set_parent_color(sibling, parent, RB_RED);
					if (rb_is_red(parent)) {
						rb_set_black(parent);
					} else {
						node = parent;
						parent = rb_parent(node);
						if (parent)
							continue;
					}
					break;
				}
				// Inner nephew red: rotate right at sibling.
				tmp1 = tmp2->rb_right;
				WRITE_ONCE(sibling->rb_left, tmp1);
				WRITE_ONCE(tmp2->rb_right, sibling);
				WRITE_ONCE(parent->rb_right, tmp2);
				if (tmp1)
					rb_set_parent_color(tmp1, sibling, RB_BLACK);
				augment_rotate(sibling, tmp2);
				tmp1 = sibling;
				sibling = tmp2;
			}
			// Outer nephew red: rotate left at parent and stop.
			tmp2 = sibling->rb_left;
			WRITE_ONCE(parent->rb_right, tmp2);
			WRITE_ONCE(sibling->rb_left, parent);
			rb_set_parent_color(tmp1, sibling, RB_BLACK);
			if (tmp2)
				rb_set_parent(tmp2, parent);
			__rb_rotate_set_parents(parent, sibling, root, RB_BLACK);
			augment_rotate(parent, sibling);
			break;
		} else {
			sibling = parent->rb_left;
			if (rb_is_red(sibling)) {
				tmp1 = sibling->rb_right;
				WRITE_ONCE(parent->rb_left, tmp1);
				WRITE_ONCE(sibling->rb_right, parent);
				rb_set_parent_color(tmp1, parent, RB_BLACK);
				__rb_rotate_set_parents(parent, sibling, root, RB_RED);
				augment_rotate(parent, sibling);
				sibling = tmp1;
			}
			tmp1 = sibling->rb_left;
			if (!tmp1 || rb_is_black(tmp1)) {
				tmp2 = sibling->rb_right;
				if (!tmp2 || rb_is_black(tmp2)) {
					rb_set_parent_color(sibling, parent, RB_RED);
					if (rb_is_red(parent)) {
						rb_set_black(parent);
					} else {
						node = parent;
						parent = rb_parent(node);
						if (parent)
							continue;
					}
					break;
				}
				tmp1 = tmp2->rb_left;
				WRITE_ONCE(sibling->rb_right, tmp1);
				WRITE_ONCE(tmp2->rb_left, sibling);
				WRITE_ONCE(parent->rb_left, tmp2);
				if (tmp1)
					rb_set_parent_color(tmp1, sibling, RB_BLACK);
				augment_rotate(sibling, tmp2);
				tmp1 = sibling;
				sibling = tmp2;
			}
			tmp2 = sibling->rb_right;
			WRITE_ONCE(parent->rb_left, tmp2);
			WRITE_ONCE(sibling->rb_right, parent);
			rb_set_parent_color(tmp1, sibling, RB_BLACK);
			if (tmp2)
				rb_set_parent(tmp2, parent);
			__rb_rotate_set_parents(parent, sibling, root, RB_BLACK);
			augment_rotate(parent, sibling);
			break;
		}
	}
}

// ---- plain trees: no augmented value ----

static inline void dummy_propagate(rb_node *, rb_node *) {}
static inline void dummy_copy(rb_node *, rb_node *) {}
static inline void dummy_rotate(rb_node *, rb_node *) {}

static constexpr rb_augment_callbacks dummy_callbacks = {
	dummy_propagate, dummy_copy, dummy_rotate};

void rb_insert_color(rb_node *node, rb_root *root)
{
	__rb_insert(node, root, dummy_rotate);
}

void rb_erase(rb_node *node, rb_root *root)
{
	rb_node *rebalance = __rb_erase_augmented(node, root, &dummy_callbacks);
	if (rebalance)
		____rb_erase_color(rebalance, root, dummy_rotate);
}

// ---- augmented trees ----

void __rb_insert_augmented(rb_node *node, rb_root *root,
			   void (*augment_rotate)(rb_node *old, rb_node *new_))
{
	__rb_insert(node, root, augment_rotate);
}

void __rb_erase_color(rb_node *parent, rb_root *root,
		      void (*augment_rotate)(rb_node *old, rb_node *new_))
{
	____rb_erase_color(parent, root, augment_rotate);
}

// ---- iteration ----

rb_node *rb_first(const rb_root *root)
{
	rb_node *n = root->rb_node;

	if (!n)
		return nullptr;
	while (n->rb_left)
		n = n->rb_left;
	return n;
}

rb_node *rb_last(const rb_root *root)
{
	rb_node *n = root->rb_node;

	if (!n)
		return nullptr;
	while (n->rb_right)
		n = n->rb_right;
	return n;
}

rb_node *rb_next(const rb_node *node)
{
	rb_node *parent;

	if (RB_EMPTY_NODE(node))
		return nullptr;

	// The leftmost node of the right subtree, if any.
	if (node->rb_right) {
		node = node->rb_right;
		while (node->rb_left)
			node = node->rb_left;
		return const_cast<rb_node *>(node);
	}

	// Else the first ancestor reached from a left child.
	while ((parent = rb_parent(node)) && node == parent->rb_right)
		node = parent;
	return parent;
}

rb_node *rb_prev(const rb_node *node)
{
	rb_node *parent;

	if (RB_EMPTY_NODE(node))
		return nullptr;

	if (node->rb_left) {
		node = node->rb_left;
		while (node->rb_right)
			node = node->rb_right;
		return const_cast<rb_node *>(node);
	}

	while ((parent = rb_parent(node)) && node == parent->rb_left)
		node = parent;
	return parent;
}

void rb_replace_node(rb_node *victim, rb_node *new_, rb_root *root)
{
	rb_node *parent = rb_parent(victim);

	// Same parent word, colour and children.
	*new_ = *victim;
	if (victim->rb_left)
		rb_set_parent(victim->rb_left, new_);
	if (victim->rb_right)
		rb_set_parent(victim->rb_right, new_);
	__rb_change_child(victim, new_, parent, root);
}

void rb_replace_node_rcu(rb_node *victim, rb_node *new_, rb_root *root)
{
	rb_node *parent = rb_parent(victim);

	*new_ = *victim;
	if (victim->rb_left)
		rb_set_parent(victim->rb_left, new_);
	if (victim->rb_right)
		rb_set_parent(victim->rb_right, new_);
	// Readers see `new_` only once it is whole.
	__rb_change_child_rcu(victim, new_, parent, root);
}

static rb_node *rb_left_deepest_node(const rb_node *node)
{
	for (;;) {
		if (node->rb_left)
			node = node->rb_left;
		else if (node->rb_right)
			node = node->rb_right;
		else
			return const_cast<rb_node *>(node);
	}
}

rb_node *rb_next_postorder(const rb_node *node)
{
	const rb_node *parent;

	if (!node)
		return nullptr;
	parent = rb_parent(node);

	// From a left child, the right sibling's subtree comes first.
	if (parent && node == parent->rb_left && parent->rb_right)
		return rb_left_deepest_node(parent->rb_right);
	return const_cast<rb_node *>(parent);
}

rb_node *rb_first_postorder(const rb_root *root)
{
	if (!root->rb_node)
		return nullptr;
	return rb_left_deepest_node(root->rb_node);
}

} // namespace zorka
