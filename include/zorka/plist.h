// Priority-sorted lists: every node is on the head's node_list in ascending
// `prio` (FIFO among equals); the first node of each priority run is also
// on a ring of representatives through `prio_list`, so an insertion walks
// one node per distinct priority.
#pragma once

#include <zorka/bug.h>
#include <zorka/list.h>

namespace zorka {

struct plist_head {
	list_head node_list;
};

struct plist_node {
	int prio;
	list_head prio_list;
	list_head node_list;
};

#define PLIST_HEAD_INIT(head) { LIST_HEAD_INIT((head).node_list) }
#define PLIST_HEAD(head) ::zorka::plist_head head = PLIST_HEAD_INIT(head)
#define PLIST_NODE_INIT(node, __prio) \
	{ (__prio), LIST_HEAD_INIT((node).prio_list), LIST_HEAD_INIT((node).node_list) }

inline void plist_head_init(plist_head *head)
{
	INIT_LIST_HEAD(&head->node_list);
}

inline void plist_node_init(plist_node *node, int prio)
{
	node->prio = prio;
	INIT_LIST_HEAD(&node->prio_list);
	INIT_LIST_HEAD(&node->node_list);
}

inline bool plist_head_empty(const plist_head *head)
{
	return list_empty(&head->node_list);
}

inline bool plist_node_empty(const plist_node *node)
{
	return list_empty(&node->node_list);
}

void plist_add(plist_node *node, plist_head *head);
void plist_del(plist_node *node, plist_head *head);
void plist_requeue(plist_node *node, plist_head *head);

} // namespace zorka

#define plist_first_entry(head, type, member) \
	container_of(::zorka::plist_first(head), type, member)
#define plist_last_entry(head, type, member) \
	container_of(::zorka::plist_last(head), type, member)
#define plist_next(pos) list_next_entry(pos, node_list)
#define plist_prev(pos) list_prev_entry(pos, node_list)

#define plist_for_each(pos, head) \
	list_for_each_entry(pos, &(head)->node_list, node_list)
#define plist_for_each_continue(pos, head) \
	list_for_each_entry_continue(pos, &(head)->node_list, node_list)
#define plist_for_each_safe(pos, n, head) \
	list_for_each_entry_safe(pos, n, &(head)->node_list, node_list)
#define plist_for_each_entry(pos, head, mem) \
	list_for_each_entry(pos, &(head)->node_list, mem.node_list)
#define plist_for_each_entry_safe(pos, n, head, m) \
	list_for_each_entry_safe(pos, n, &(head)->node_list, m.node_list)

namespace zorka {

inline plist_node *plist_first(const plist_head *head)
{
	return list_entry(head->node_list.next, plist_node, node_list);
}

inline plist_node *plist_last(const plist_head *head)
{
	return list_entry(head->node_list.prev, plist_node, node_list);
}

} // namespace zorka
