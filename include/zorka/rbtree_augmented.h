// Augmented red-black trees: each node keeps a value derived from its
// subtree, kept current through three callbacks the tree's user supplies.
//
//   rotate(old, new):   after a rotation in which `new` took over the subtree
//                       `old` rooted: `new` takes `old`'s value, `old`
//                       recomputes its own.
//   copy(old, new):     `new` takes `old`'s place: copy the value.
//   propagate(n, stop): recompute `n` and its ancestors up to, not
//                       including, `stop` (NULL: the root).
//
// On insertion the caller updates the values along its descent, links the
// node, and calls rb_insert_augmented.
#pragma once

#include <zorka/rbtree.h>

namespace zorka {

struct rb_augment_callbacks {
	void (*propagate)(rb_node *node, rb_node *stop);
	void (*copy)(rb_node *old, rb_node *new_);
	void (*rotate)(rb_node *old, rb_node *new_);
};

void __rb_insert_augmented(rb_node *node, rb_root *root,
			   void (*augment_rotate)(rb_node *old, rb_node *new_));
void __rb_erase_color(rb_node *parent, rb_root *root,
		      void (*augment_rotate)(rb_node *old, rb_node *new_));

inline void rb_insert_augmented(rb_node *node, rb_root *root, const rb_augment_callbacks *augment)
{
	__rb_insert_augmented(node, root, augment->rotate);
}

inline void rb_insert_augmented_cached(rb_node *node, rb_root_cached *root, bool newleft,
				       const rb_augment_callbacks *augment)
{
	if (newleft)
		root->rb_leftmost = node;
	rb_insert_augmented(node, &root->rb_root, augment);
}

// ---- colour and link helpers ----

constexpr unsigned long RB_RED = 0;
constexpr unsigned long RB_BLACK = 1;

inline rb_node *__rb_parent(unsigned long pc)
{
	return reinterpret_cast<rb_node *>(pc & ~3UL);
}

inline unsigned long __rb_color(unsigned long pc) { return pc & 1; }
inline bool __rb_is_black(unsigned long pc) { return __rb_color(pc); }
inline bool __rb_is_red(unsigned long pc) { return !__rb_color(pc); }
inline unsigned long rb_color(const rb_node *rb) { return __rb_color(rb->__rb_parent_color); }
inline bool rb_is_red(const rb_node *rb) { return __rb_is_red(rb->__rb_parent_color); }
inline bool rb_is_black(const rb_node *rb) { return __rb_is_black(rb->__rb_parent_color); }

inline void rb_set_parent(rb_node *rb, rb_node *p)
{
	rb->__rb_parent_color = rb_color(rb) + reinterpret_cast<unsigned long>(p);
}

inline void rb_set_parent_color(rb_node *rb, rb_node *p, unsigned long color)
{
	rb->__rb_parent_color = reinterpret_cast<unsigned long>(p) + color;
}

inline void __rb_change_child(rb_node *old, rb_node *new_, rb_node *parent, rb_root *root)
{
	if (parent) {
		if (parent->rb_left == old)
			WRITE_ONCE(parent->rb_left, new_);
		else
			WRITE_ONCE(parent->rb_right, new_);
	} else {
		WRITE_ONCE(root->rb_node, new_);
	}
}

inline void __rb_change_child_rcu(rb_node *old, rb_node *new_, rb_node *parent, rb_root *root)
{
	if (parent) {
		if (parent->rb_left == old)
			rcu_assign_pointer(parent->rb_left, new_);
		else
			rcu_assign_pointer(parent->rb_right, new_);
	} else {
		rcu_assign_pointer(root->rb_node, new_);
	}
}

// Unlinks `node`, calling `copy` and `propagate`; returns where the
// rebalancing pass must start, or NULL when none is needed.
__always_inline rb_node *__rb_erase_augmented(rb_node *node, rb_root *root,
					      const rb_augment_callbacks *augment)
{
	rb_node *child = node->rb_right;
	rb_node *tmp = node->rb_left;
	rb_node *parent, *rebalance;
	unsigned long pc;

	if (!tmp) {
		// At most a right child: it takes the node's whole parent word.
		pc = node->__rb_parent_color;
		parent = __rb_parent(pc);
		__rb_change_child(node, child, parent, root);
		if (child) {
			child->__rb_parent_color = pc;
			rebalance = nullptr;
		} else {
			rebalance = __rb_is_black(pc) ? parent : nullptr;
		}
		tmp = parent;
	} else if (!child) {
		// Only a left child (necessarily red, with the node black).
		tmp->__rb_parent_color = pc = node->__rb_parent_color;
		parent = __rb_parent(pc);
		__rb_change_child(node, tmp, parent, root);
		rebalance = nullptr;
		tmp = parent;
	} else {
		// Two children: the in-order successor takes the node's place.
		rb_node *successor = child, *child2;

		tmp = child->rb_left;
		if (!tmp) {
			parent = successor;
			child2 = successor->rb_right;
			augment->copy(node, successor);
		} else {
			do {
				parent = successor;
				successor = tmp;
				tmp = tmp->rb_left;
			} while (tmp);
			child2 = successor->rb_right;
			WRITE_ONCE(parent->rb_left, child2);
			WRITE_ONCE(successor->rb_right, child);
			rb_set_parent(child, successor);
			augment->copy(node, successor);
			augment->propagate(parent, successor);
		}

		tmp = node->rb_left;
		WRITE_ONCE(successor->rb_left, tmp);
		rb_set_parent(tmp, successor);

		pc = node->__rb_parent_color;
		tmp = __rb_parent(pc);
		__rb_change_child(node, successor, tmp, root);

		if (child2) {
			rb_set_parent_color(child2, parent, RB_BLACK);
			rebalance = nullptr;
		} else {
			rebalance = rb_is_black(successor) ? parent : nullptr;
		}
		successor->__rb_parent_color = pc;
		tmp = successor;
	}

	augment->propagate(tmp, nullptr);
	return rebalance;
}

__always_inline void rb_erase_augmented(rb_node *node, rb_root *root,
					const rb_augment_callbacks *augment)
{
	rb_node *rebalance = __rb_erase_augmented(node, root, augment);
	if (rebalance)
		__rb_erase_color(rebalance, root, augment->rotate);
}

__always_inline void rb_erase_augmented_cached(rb_node *node, rb_root_cached *root,
					       const rb_augment_callbacks *augment)
{
	if (root->rb_leftmost == node)
		root->rb_leftmost = rb_next(node);
	rb_erase_augmented(node, &root->rb_root, augment);
}

// Callbacks for a value that is a function of the node and its children's
// values (a subtree maximum, say). Traits supplies:
//   static T *entry(rb_node *);          the node's object
//   static V &value(T *);                the stored augmented value
//   static V compute(T *);               the value recomputed from the children
template <typename Traits>
struct rb_augment_callbacks_for {
	static void propagate(rb_node *rb, rb_node *stop)
	{
		while (rb != stop) {
			auto *node = Traits::entry(rb);
			auto v = Traits::compute(node);
			// Unchanged here, so unchanged above.
			if (Traits::value(node) == v)
				break;
			Traits::value(node) = v;
			rb = rb_parent(rb);
		}
	}

	static void copy(rb_node *rb_old, rb_node *rb_new)
	{
		Traits::value(Traits::entry(rb_new)) = Traits::value(Traits::entry(rb_old));
	}

	static void rotate(rb_node *rb_old, rb_node *rb_new)
	{
		auto *old = Traits::entry(rb_old);
		Traits::value(Traits::entry(rb_new)) = Traits::value(old);
		Traits::value(old) = Traits::compute(old);
	}

	static constexpr rb_augment_callbacks callbacks = {propagate, copy, rotate};
};

} // namespace zorka
