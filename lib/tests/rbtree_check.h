// Red-black tree invariant checkers shared by the host tests and the
// in-kernel suites.
#pragma once

#include <zorka/interval_tree.h>
#include <zorka/rbtree_augmented.h>

namespace rbtree_check {

using namespace zorka;

// Checks the subtree at `n` under `parent`: parent links, key order within
// (lo, hi), no red child of a red node. Returns the black height, -1 when
// broken; counts nodes into *count.
template <typename Key, typename K>
int subtree(const rb_node *n, const rb_node *parent, Key key, const K *lo, const K *hi,
	    int *count)
{
	if (!n)
		return 1;
	if (rb_parent(n) != parent || (n->__rb_parent_color & 2))
		return -1;
	K k = key(n);
	if ((lo && k < *lo) || (hi && k > *hi))
		return -1;
	if (rb_is_red(n) && ((n->rb_left && rb_is_red(n->rb_left)) ||
			     (n->rb_right && rb_is_red(n->rb_right))))
		return -1;
	(*count)++;
	int l = subtree(n->rb_left, n, key, lo, &k, count);
	int r = subtree(n->rb_right, n, key, &k, hi, count);
	if (l < 0 || r < 0 || l != r)
		return -1;
	return l + (rb_is_black(n) ? 1 : 0);
}

// Number of nodes of a sound tree ordered by `key` (equal keys allowed on
// either side), or -1.
template <typename Key>
int tree(const rb_root *root, Key key)
{
	const rb_node *top = root->rb_node;
	if (top && (!rb_is_black(top) || rb_parent(top)))
		return -1;
	using K = decltype(key(top));
	int count = 0;
	return subtree(top, nullptr, key, (const K *)nullptr, (const K *)nullptr, &count) < 0 ? -1 : count;
}

// Every node's __subtree_last is the largest `last` below it; returns the
// node count or -1.
inline int interval_subtree(const rb_node *rb, unsigned long *max)
{
	if (!rb)
		return 0;
	auto *n = rb_entry(rb, interval_tree_node, rb);
	unsigned long lmax = 0, rmax = 0;
	int l = interval_subtree(rb->rb_left, &lmax);
	int r = interval_subtree(rb->rb_right, &rmax);
	if (l < 0 || r < 0)
		return -1;
	unsigned long m = n->last;
	if (rb->rb_left && lmax > m)
		m = lmax;
	if (rb->rb_right && rmax > m)
		m = rmax;
	if (n->__subtree_last != m)
		return -1;
	*max = m;
	return l + r + 1;
}

inline int interval_tree(const rb_root_cached *root)
{
	auto key = [](const rb_node *n) { return rb_entry(n, interval_tree_node, rb)->start; };
	int n = tree(&root->rb_root, key);
	unsigned long max;
	if (n < 0 || interval_subtree(root->rb_root.rb_node, &max) != n)
		return -1;
	if (root->rb_leftmost != rb_first(&root->rb_root))
		return -1;
	return n;
}

} // namespace rbtree_check
