// Lock-less list cases shared by the host test and the in-kernel `llist` suite.
#include <zorka/ktest_case.h>
#include <zorka/llist.h>

namespace llist_cases {

using namespace zorka;

struct job {
	int id;
	llist_node node;
};

} // namespace llist_cases

KCASE(llist, first_push_reports_empty_and_detach_comes_newest_first)
{
	using namespace llist_cases;
	job j[5];
	LLIST_HEAD(head);
	KEXPECT_TRUE(llist_empty(&head));
	j[0].id = 0;
	KEXPECT_TRUE(llist_add(&j[0].node, &head));
	for (int i = 1; i < 3; i++) {
		j[i].id = i;
		KEXPECT_FALSE(llist_add(&j[i].node, &head));
	}
	// A pre-linked batch of two: 3 then 4.
	j[3].id = 3;
	j[4].id = 4;
	j[3].node.next = &j[4].node;
	KEXPECT_FALSE(llist_add_batch(&j[3].node, &j[4].node, &head));

	llist_node *all = llist_del_all(&head);
	KEXPECT_TRUE(llist_empty(&head));
	const int newest_first[] = {3, 4, 2, 1, 0};
	int n = 0;
	job *pos;
	llist_for_each_entry(pos, all, node)
		KEXPECT_EQ(pos->id, newest_first[n++]);
	KEXPECT_EQ(n, 5);

	const int arrival[] = {0, 1, 2, 4, 3};
	n = 0;
	job *tmp;
	llist_for_each_entry_safe(pos, tmp, llist_reverse_order(all), node) {
		KEXPECT_EQ(pos->id, arrival[n++]);
		pos->node.next = nullptr; // a safe walk may unlink as it goes
	}
	KEXPECT_EQ(n, 5);
	KEXPECT_TRUE(llist_reverse_order(nullptr) == nullptr);
	KEXPECT_TRUE(llist_add(&j[0].node, &head)); // empty again
}
