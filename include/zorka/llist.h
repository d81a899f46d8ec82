// Lock-less singly linked lists: any number of producers push at the head
// with a compare-and-exchange; a consumer takes the whole chain at once and
// gets it newest first.
#pragma once

#include <zorka/compiler.h>
#include <zorka/kernel.h>

namespace zorka {

struct llist_node {
	llist_node *next;
};

struct llist_head {
	llist_node *first;
};

#define LLIST_HEAD_INIT(name) { nullptr }
#define LLIST_HEAD(name) ::zorka::llist_head name = LLIST_HEAD_INIT(name)

inline void init_llist_head(llist_head *list)
{
	WRITE_ONCE(list->first, nullptr);
}

inline bool llist_empty(const llist_head *head)
{
	return READ_ONCE(head->first) == nullptr;
}

inline llist_node *llist_next(llist_node *node)
{
	return node->next;
}

// Pushes the linked chain new_first..new_last; true if the list was empty
// (so the caller knows to wake the consumer).
bool llist_add_batch(llist_node *new_first, llist_node *new_last, llist_head *head);

inline bool llist_add(llist_node *new_, llist_head *head)
{
	return llist_add_batch(new_, new_, head);
}

// Detaches every node, newest first.
inline llist_node *llist_del_all(llist_head *head)
{
	return __atomic_exchange_n(&head->first, nullptr, __ATOMIC_SEQ_CST);
}

// A detached chain in arrival order.
llist_node *llist_reverse_order(llist_node *head);

} // namespace zorka

#define llist_entry(ptr, type, member) container_of(ptr, type, member)

#define llist_for_each(pos, node) for ((pos) = (node); pos; (pos) = (pos)->next)
#define llist_for_each_safe(pos, n, node) \
	for ((pos) = (node); (pos) && ((n) = (pos)->next, true); (pos) = (n))
// The walks step on nodes, never forming an entry from a NULL node.
#define llist_for_each_entry(pos, node, member)					\
	for (::zorka::llist_node *__ln = (node);				\
	     __ln && ((pos) = llist_entry(__ln, __typeof__(*(pos)), member), true); \
	     __ln = __ln->next)
// Tolerates freeing `pos`; `n` is a spare entry pointer.
#define llist_for_each_entry_safe(pos, n, node, member)				\
	for (::zorka::llist_node *__ln = (node), *__lnext;			\
	     __ln && (__lnext = __ln->next,					\
		      (pos) = llist_entry(__ln, __typeof__(*(pos)), member),	\
		      (n) = __lnext ? llist_entry(__lnext, __typeof__(*(pos)), member) : nullptr, \
		      true);							\
	     __ln = __lnext)
