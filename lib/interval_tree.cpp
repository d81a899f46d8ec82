// The interval tree over interval_tree_node.
#include <zorka/interval_tree.h>

namespace zorka {

namespace {

struct itree_traits {
	using node_type = interval_tree_node;
	using value_type = unsigned long;
	static rb_node *rb(interval_tree_node *n) { return &n->rb; }
	static interval_tree_node *entry(rb_node *rb) { return rb_entry(rb, interval_tree_node, rb); }
	static unsigned long start(const interval_tree_node *n) { return n->start; }
	static unsigned long last(const interval_tree_node *n) { return n->last; }
	static unsigned long &subtree_last(interval_tree_node *n) { return n->__subtree_last; }
};

using itree = interval_tree_ops<itree_traits>;

} // namespace

void interval_tree_augment_propagate(rb_node *rb, rb_node *stop)
{
	itree::augment::propagate(rb, stop);
}

void interval_tree_augment_copy(rb_node *rb_old, rb_node *rb_new)
{
	itree::augment::copy(rb_old, rb_new);
}

void interval_tree_augment_rotate(rb_node *rb_old, rb_node *rb_new)
{
	itree::augment::rotate(rb_old, rb_new);
}

constinit const rb_augment_callbacks interval_tree_augment = {
	interval_tree_augment_propagate, interval_tree_augment_copy, interval_tree_augment_rotate};

void interval_tree_insert(interval_tree_node *node, rb_root_cached *root)
{
	itree::insert(node, root);
}

void interval_tree_remove(interval_tree_node *node, rb_root_cached *root)
{
	rb_erase_augmented_cached(&node->rb, root, &interval_tree_augment);
}

interval_tree_node *interval_tree_iter_first(rb_root_cached *root, unsigned long start,
					     unsigned long last)
{
	return itree::iter_first(root, start, last);
}

interval_tree_node *interval_tree_iter_next(interval_tree_node *node, unsigned long start,
					    unsigned long last)
{
	return itree::iter_next(node, start, last);
}

} // namespace zorka
