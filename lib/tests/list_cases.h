// List cases shared by the host test and the in-kernel `list` suite.
#include <zorka/ktest_case.h>
#include <zorka/list.h>
#include <zorka/rculist.h>

namespace list_cases {

using namespace zorka;

struct item {
	int key;
	list_head link;
	hlist_node hnode;
};

// The keys along the list, forwards; -1 if the backward walk disagrees.
template <size_t N>
inline int collect(list_head *head, int (&out)[N])
{
	int n = 0;
	item *it;
	list_for_each_entry(it, head, link) {
		if (n == (int)N)
			return -1;
		out[n++] = it->key;
	}
	int i = n;
	list_for_each_entry_reverse(it, head, link)
		if (i == 0 || out[--i] != it->key)
			return -1;
	return i == 0 ? n : -1;
}

} // namespace list_cases

KCASE(list, add_and_add_tail_order_both_walks)
{
	using namespace list_cases;
	item it[4] = {{0, {}, {}}, {1, {}, {}}, {2, {}, {}}, {3, {}, {}}};
	LIST_HEAD(head);
	KEXPECT_TRUE(list_empty(&head));
	list_add_tail(&it[1].link, &head);
	list_add_tail(&it[2].link, &head);
	list_add(&it[0].link, &head);
	KEXPECT_TRUE(list_is_first(&it[0].link, &head));
	KEXPECT_TRUE(list_is_last(&it[2].link, &head));
	list_add_tail(&it[3].link, &head);
	int keys[8];
	KEXPECT_EQ(collect(&head, keys), 4);
	for (int i = 0; i < 4; i++)
		KEXPECT_EQ(keys[i], i);
	KEXPECT_EQ(list_count_nodes(&head), 4UL);
	KEXPECT_PTR_EQ(list_first_entry(&head, item, link), &it[0]);
	KEXPECT_PTR_EQ(list_last_entry(&head, item, link), &it[3]);
	KEXPECT_PTR_EQ(list_next_entry(&it[1], link), &it[2]);
	KEXPECT_PTR_EQ(list_prev_entry(&it[1], link), &it[0]);
}

KCASE(list, del_poisons_and_del_init_reinitialises)
{
	using namespace list_cases;
	item a{1, {}, {}}, b{2, {}, {}};
	LIST_HEAD(head);
	list_add_tail(&a.link, &head);
	list_add_tail(&b.link, &head);
	list_del(&a.link);
	KEXPECT_PTR_EQ(a.link.next, LIST_POISON1);
	KEXPECT_PTR_EQ(a.link.prev, LIST_POISON2);
	KEXPECT_TRUE(list_is_singular(&head));
	list_del_init(&b.link);
	KEXPECT_TRUE(list_empty(&b.link));
	KEXPECT_TRUE(list_empty_careful(&head));
	KEXPECT_PTR_EQ(list_first_entry_or_null(&head, item, link), (item *)nullptr);
}

KCASE(list, safe_walk_removes_every_other_entry)
{
	using namespace list_cases;
	item it[6];
	LIST_HEAD(head);
	for (int i = 0; i < 6; i++) {
		it[i].key = i;
		list_add_tail(&it[i].link, &head);
	}
	item *pos, *n;
	list_for_each_entry_safe(pos, n, &head, link)
		if (pos->key & 1)
			list_del(&pos->link);
	int keys[8];
	KEXPECT_EQ(collect(&head, keys), 3);
	KEXPECT_EQ(keys[0], 0);
	KEXPECT_EQ(keys[1], 2);
	KEXPECT_EQ(keys[2], 4);
}

KCASE(list, splice_cut_and_rotate)
{
	using namespace list_cases;
	item it[6];
	LIST_HEAD(a);
	LIST_HEAD(b);
	for (int i = 0; i < 6; i++) {
		it[i].key = i;
		list_add_tail(&it[i].link, i < 3 ? &a : &b);
	}
	int keys[8];
	list_splice_tail_init(&b, &a); // 0 1 2 3 4 5
	KEXPECT_TRUE(list_empty(&b));
	list_cut_position(&b, &a, &it[1].link); // b: 0 1, a: 2 3 4 5
	KEXPECT_EQ(collect(&b, keys), 2);
	KEXPECT_EQ(keys[1], 1);
	list_splice_init(&b, &a); // 0 1 2 3 4 5
	list_rotate_left(&a); // 1 2 3 4 5 0
	list_move(&it[5].link, &a); // 5 1 2 3 4 0
	list_move_tail(&it[1].link, &a); // 5 2 3 4 0 1
	KEXPECT_EQ(collect(&a, keys), 6);
	const int want[] = {5, 2, 3, 4, 0, 1};
	for (int i = 0; i < 6; i++)
		KEXPECT_EQ(keys[i], want[i]);
	item r{9, {}, {}};
	list_replace_init(&it[3].link, &r.link);
	KEXPECT_TRUE(list_empty(&it[3].link));
	KEXPECT_EQ(collect(&a, keys), 6);
	KEXPECT_EQ(keys[2], 9);
}

KCASE(list, hlist_add_positions_and_removal)
{
	using namespace list_cases;
	item it[4];
	HLIST_HEAD(h);
	for (int i = 0; i < 4; i++) {
		it[i].key = i;
		INIT_HLIST_NODE(&it[i].hnode);
	}
	KEXPECT_TRUE(hlist_empty(&h));
	hlist_add_head(&it[2].hnode, &h);
	hlist_add_before(&it[0].hnode, &it[2].hnode);
	hlist_add_behind(&it[3].hnode, &it[2].hnode);
	hlist_add_behind(&it[1].hnode, &it[0].hnode);
	int n = 0;
	item *pos;
	hlist_node *tmp;
	hlist_for_each_entry(pos, &h, hnode) {
		KEXPECT_EQ(pos->key, n);
		// pprev names the link that points at this node.
		KEXPECT_PTR_EQ(*pos->hnode.pprev, &pos->hnode);
		n++;
	}
	KEXPECT_EQ(n, 4);
	hlist_del(&it[0].hnode);
	KEXPECT_PTR_EQ(it[0].hnode.next, LIST_POISON1);
	KEXPECT_PTR_EQ(h.first, &it[1].hnode);
	KEXPECT_PTR_EQ(it[1].hnode.pprev, &h.first);
	hlist_del_init(&it[3].hnode);
	KEXPECT_TRUE(hlist_unhashed(&it[3].hnode));
	hlist_del_init(&it[3].hnode); // unhashed: nothing to do
	HLIST_HEAD(moved);
	hlist_move_list(&h, &moved);
	KEXPECT_TRUE(hlist_empty(&h));
	n = 0;
	hlist_for_each_entry_safe(pos, tmp, &moved, hnode) {
		hlist_del_init(&pos->hnode);
		n++;
	}
	KEXPECT_EQ(n, 2);
	KEXPECT_TRUE(hlist_empty(&moved));
}

KCASE(list, container_of_finds_the_object_from_any_member)
{
	using namespace list_cases;
	item it{7, {}, {}};
	KEXPECT_PTR_EQ(container_of(&it.link, item, link), &it);
	KEXPECT_PTR_EQ(container_of(&it.hnode, item, hnode), &it);
	const list_head *cl = &it.link;
	KEXPECT_EQ(container_of(cl, item, link)->key, 7);
}

KCASE(list, rcu_removal_keeps_next_for_readers)
{
	using namespace list_cases;
	item it[3] = {{0, {}, {}}, {1, {}, {}}, {2, {}, {}}};
	LIST_HEAD(head);
	list_add_tail_rcu(&it[1].link, &head);
	list_add_rcu(&it[0].link, &head);
	list_add_tail_rcu(&it[2].link, &head);
	int keys[4];
	KEXPECT_EQ(collect(&head, keys), 3);
	// A reader standing on 1 when it is removed still reaches 2.
	list_del_rcu(&it[1].link);
	KEXPECT_PTR_EQ(it[1].link.next, &it[2].link);
	KEXPECT_PTR_EQ(it[1].link.prev, LIST_POISON2);
	int n = 0;
	item *pos;
	rcu_read_lock();
	list_for_each_entry_rcu(pos, &head, link)
		KEXPECT_EQ(pos->key, n++ * 2);
	rcu_read_unlock();
	KEXPECT_EQ(n, 2);

	HLIST_HEAD(h);
	for (int i = 0; i < 3; i++)
		hlist_add_head_rcu(&it[i].hnode, &h);
	hlist_del_rcu(&it[1].hnode);
	KEXPECT_PTR_EQ(it[1].hnode.next, &it[0].hnode);
	n = 0;
	hlist_for_each_entry_rcu(pos, &h, hnode)
		KEXPECT_EQ(pos->key, 2 - 2 * n++);
	KEXPECT_EQ(n, 2);
}
