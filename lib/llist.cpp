// Lock-less lists.
#include <zorka/llist.h>

namespace zorka {

bool llist_add_batch(llist_node *new_first, llist_node *new_last, llist_head *head)
{
	llist_node *first = __atomic_load_n(&head->first, __ATOMIC_ACQUIRE);

	// A failed exchange reloads `first` (acquire) for the next try.
	do {
		WRITE_ONCE(new_last->next, first);
	} while (!__atomic_compare_exchange_n(&head->first, &first, new_first, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE));
	return !first;
}

llist_node *llist_reverse_order(llist_node *head)
{
	llist_node *new_head = nullptr;

	while (head) {
		llist_node *tmp = head;

		head = head->next;
		tmp->next = new_head;
		new_head = tmp;
	}
	return new_head;
}

} // namespace zorka
