// Timer queues.
#include <zorka/timerqueue.h>

namespace zorka {

bool timerqueue_del(timerqueue_head *head, timerqueue_node *node)
{
	// An empty node is in no tree, and its stale child links may point
	// into this one: unlinking it would corrupt the queue, so leave it.
	if (!WARN_ON_ONCE(RB_EMPTY_NODE(&node->node))) {
		rb_erase_cached(&node->node, &head->rb_root);
		RB_CLEAR_NODE(&node->node);
	}
	return !RB_EMPTY_ROOT(&head->rb_root.rb_root);
}

timerqueue_node *timerqueue_iterate_next(timerqueue_node *node)
{
	if (!node)
		return nullptr;
	rb_node *next = rb_next(&node->node);
	return next ? rb_entry(next, timerqueue_node, node) : nullptr;
}

} // namespace zorka
