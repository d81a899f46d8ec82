// The interval-tree construction over any node type: an augmented
// red-black tree ordered by `start`, each node keeping the largest `last`
// of its subtree. Closed intervals: [a, b] and [c, d] overlap when
// a <= d and c <= b.
//
// Traits supplies:
//   using node_type, value_type;
//   static rb_node *rb(node_type *);
//   static node_type *entry(rb_node *);
//   static value_type start(const node_type *), last(const node_type *);
//   static value_type &subtree_last(node_type *);
#pragma once

#include <zorka/rbtree_augmented.h>

namespace zorka {

template <typename Traits>
struct interval_tree_ops {
	using T = typename Traits::node_type;
	using V = typename Traits::value_type;

	static T *entry_or_null(rb_node *rb) { return rb ? Traits::entry(rb) : nullptr; }

	struct augment_traits {
		static T *entry(rb_node *rb) { return Traits::entry(rb); }
		static V &value(T *node) { return Traits::subtree_last(node); }
		static V compute(T *node)
		{
			V max = Traits::last(node);
			rb_node *rb = Traits::rb(node);
			if (rb->rb_left && Traits::subtree_last(Traits::entry(rb->rb_left)) > max)
				max = Traits::subtree_last(Traits::entry(rb->rb_left));
			if (rb->rb_right && Traits::subtree_last(Traits::entry(rb->rb_right)) > max)
				max = Traits::subtree_last(Traits::entry(rb->rb_right));
			return max;
		}
	};
	using augment = rb_augment_callbacks_for<augment_traits>;

	static void insert(T *node, rb_root_cached *root)
	{
		rb_node **link = &root->rb_root.rb_node, *rb_parent = nullptr;
		V start = Traits::start(node), last = Traits::last(node);
		bool leftmost = true;

		// Raise the subtree maxima on the way down.
		while (*link) {
			rb_parent = *link;
			T *parent = Traits::entry(rb_parent);
			if (Traits::subtree_last(parent) < last)
				Traits::subtree_last(parent) = last;
			if (start < Traits::start(parent)) {
				link = &Traits::rb(parent)->rb_left;
			} else {
				link = &Traits::rb(parent)->rb_right;
				leftmost = false;
			}
		}
		Traits::subtree_last(node) = last;
		rb_link_node(Traits::rb(node), rb_parent, link);
		rb_insert_augmented_cached(Traits::rb(node), root, leftmost, &augment::callbacks);
	}

	static void remove(T *node, rb_root_cached *root)
	{
		rb_erase_augmented_cached(Traits::rb(node), root, &augment::callbacks);
	}

	// The overlapping node with the smallest start in `node`'s subtree,
	// which is known to reach up to `start` somewhere.
	static T *subtree_search(T *node, V start, V last)
	{
		for (;;) {
			rb_node *left = Traits::rb(node)->rb_left;
			if (left && Traits::subtree_last(Traits::entry(left)) >= start) {
				node = Traits::entry(left);
				continue;
			}
			if (Traits::start(node) <= last) {
				if (Traits::last(node) >= start)
					return node;
				rb_node *right = Traits::rb(node)->rb_right;
				if (right && Traits::subtree_last(Traits::entry(right)) >= start) {
					node = Traits::entry(right);
					continue;
				}
			}
			return nullptr;
		}
	}

	static T *iter_first(rb_root_cached *root, V start, V last)
	{
		rb_node *top = root->rb_root.rb_node;
		if (!top)
			return nullptr;
		T *node = Traits::entry(top);
		if (Traits::subtree_last(node) < start)
			return nullptr;
		// Everything starts after the query ends.
		if (Traits::start(Traits::entry(root->rb_leftmost)) > last)
			return nullptr;
		return subtree_search(node, start, last);
	}

	static T *iter_next(T *node, V start, V last)
	{
		rb_node *rb = Traits::rb(node)->rb_right, *prev;

		for (;;) {
			// The right subtree first, then the ancestors reached from
			// a left child: those follow in start order.
			if (rb) {
				T *right = Traits::entry(rb);
				if (start <= Traits::subtree_last(right))
					return subtree_search(right, start, last);
			}
			do {
				rb = rb_parent(Traits::rb(node));
				if (!rb)
					return nullptr;
				prev = Traits::rb(node);
				node = Traits::entry(rb);
				rb = Traits::rb(node)->rb_right;
			} while (prev == rb);

			if (last < Traits::start(node))
				return nullptr;
			if (start <= Traits::last(node))
				return node;
		}
	}
};

} // namespace zorka
