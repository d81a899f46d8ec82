// Interval trees of closed [start, last] ranges of unsigned longs.
#pragma once

#include <zorka/interval_tree_generic.h>

namespace zorka {

struct interval_tree_node {
	struct rb_node rb;
	unsigned long start;
	unsigned long last;
	unsigned long __subtree_last; // the largest `last` in this subtree
};

void interval_tree_insert(interval_tree_node *node, rb_root_cached *root);
void interval_tree_remove(interval_tree_node *node, rb_root_cached *root);
interval_tree_node *interval_tree_iter_first(rb_root_cached *root, unsigned long start,
					     unsigned long last);
interval_tree_node *interval_tree_iter_next(interval_tree_node *node, unsigned long start,
					    unsigned long last);

void interval_tree_augment_propagate(rb_node *rb, rb_node *stop);
void interval_tree_augment_copy(rb_node *rb_old, rb_node *rb_new);
void interval_tree_augment_rotate(rb_node *rb_old, rb_node *rb_new);
extern const rb_augment_callbacks interval_tree_augment;

} // namespace zorka
