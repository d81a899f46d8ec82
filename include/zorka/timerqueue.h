// Timer queues: a red-black tree of nodes ordered by expiry, with the
// earliest cached.
#pragma once

#include <zorka/bug.h>
#include <zorka/ktime.h>
#include <zorka/rbtree.h>

namespace zorka {

struct timerqueue_node {
	struct rb_node node;
	ktime_t expires;
};

struct timerqueue_head {
	struct rb_root_cached rb_root;
};

inline bool __timerqueue_less(const rb_node *a, const rb_node *b)
{
	return rb_entry(a, timerqueue_node, node)->expires <
	       rb_entry(b, timerqueue_node, node)->expires;
}

// Equal expiry times queue behind each other. Returns whether `node` is now
// the earliest.
inline bool timerqueue_add(timerqueue_head *head, timerqueue_node *node)
{
	WARN_ON_ONCE(!RB_EMPTY_NODE(&node->node));
	return rb_add_cached(&node->node, &head->rb_root, __timerqueue_less) != nullptr;
}

// Returns whether the queue still holds nodes.
bool timerqueue_del(timerqueue_head *head, timerqueue_node *node);
timerqueue_node *timerqueue_iterate_next(timerqueue_node *node);

inline timerqueue_node *timerqueue_getnext(timerqueue_head *head)
{
	rb_node *leftmost = rb_first_cached(&head->rb_root);
	return leftmost ? rb_entry(leftmost, timerqueue_node, node) : nullptr;
}

inline void timerqueue_init(timerqueue_node *node)
{
	RB_CLEAR_NODE(&node->node);
}

inline bool timerqueue_node_queued(const timerqueue_node *node)
{
	return !RB_EMPTY_NODE(&node->node);
}

inline void timerqueue_init_head(timerqueue_head *head)
{
	head->rb_root = RB_ROOT_CACHED;
}

} // namespace zorka
