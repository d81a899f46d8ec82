// Priority-list cases shared by the host test and the in-kernel `plist` suite.
#include <zorka/ktest_case.h>
#include <zorka/plist.h>

namespace plist_cases {

using namespace zorka;

// node_list ascends by prio; the ring through prio_list holds exactly the
// first node of each priority run, in order; every other node's prio_list
// is empty. Returns the number of nodes, or -1 when broken.
inline int plist_check(const plist_head *head)
{
	const list_head *nl = &head->node_list;
	if (list_empty(nl))
		return 0;
	const plist_node *first = plist_first(head);
	const plist_node *cursor = first; // next representative expected
	const plist_node *prev = nullptr;
	int n = 0;
	for (const list_head *p = nl->next; p != nl; p = p->next, n++) {
		const plist_node *node = list_entry(p, plist_node, node_list);
		if (p->next->prev != p)
			return -1;
		if (prev && prev->prio > node->prio)
			return -1;
		if (!prev || prev->prio != node->prio) {
			if (node != cursor)
				return -1;
			const list_head *r = &cursor->prio_list;
			if (r->next->prev != r)
				return -1;
			cursor = list_entry(r->next, plist_node, prio_list);
		} else if (!list_empty(&node->prio_list)) {
			return -1;
		}
		prev = node;
	}
	return cursor == first ? n : -1;
}

} // namespace plist_cases

KCASE(plist, equal_priorities_queue_behind_and_share_a_representative)
{
	using namespace plist_cases;
	plist_node a, b, c;
	PLIST_HEAD(head);
	plist_node_init(&a, 5);
	plist_node_init(&b, 1);
	plist_node_init(&c, 5);
	plist_add(&a, &head);
	KEXPECT_TRUE(list_empty(&a.prio_list)); // a ring of one
	plist_add(&b, &head);
	plist_add(&c, &head);
	KEXPECT_EQ(plist_check(&head), 3);
	KEXPECT_PTR_EQ(plist_first(&head), &b);
	KEXPECT_PTR_EQ(plist_next(&b), &a);
	KEXPECT_PTR_EQ(plist_last(&head), &c);
	// Two representatives: 1 and the first 5.
	KEXPECT_PTR_EQ(b.prio_list.next, &a.prio_list);
	KEXPECT_PTR_EQ(a.prio_list.next, &b.prio_list);
	KEXPECT_TRUE(list_empty(&c.prio_list));

	plist_del(&a, &head);
	KEXPECT_TRUE(list_empty(&a.node_list));
	KEXPECT_TRUE(list_empty(&a.prio_list));
	KEXPECT_PTR_EQ(b.prio_list.next, &c.prio_list);
	KEXPECT_EQ(plist_check(&head), 2);
	plist_del(&b, &head);
	plist_del(&c, &head);
	KEXPECT_TRUE(plist_head_empty(&head));
}

KCASE(plist, requeue_rotates_only_among_equals)
{
	using namespace plist_cases;
	plist_node n[4];
	PLIST_HEAD(head);
	const int prios[] = {2, 2, 2, 9};
	for (int i = 0; i < 4; i++) {
		plist_node_init(&n[i], prios[i]);
		plist_add(&n[i], &head);
	}
	plist_requeue(&n[0], &head); // 1 2 0 9
	KEXPECT_EQ(plist_check(&head), 4);
	KEXPECT_PTR_EQ(plist_first(&head), &n[1]);
	KEXPECT_PTR_EQ(plist_next(&n[2]), &n[0]);
	KEXPECT_PTR_EQ(plist_next(&n[0]), &n[3]);
	// Alone at its priority, and last: nothing changes.
	plist_requeue(&n[3], &head);
	plist_requeue(&n[0], &head); // n[0] is already last of its run
	KEXPECT_PTR_EQ(plist_next(&n[2]), &n[0]);
	KEXPECT_PTR_EQ(plist_last(&head), &n[3]);
	KEXPECT_EQ(plist_check(&head), 4);
}
