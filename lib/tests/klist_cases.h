// Iterable reference-counted lists on fixed cases, shared by the host
// tests and the in-kernel suites.
#include <zorka/kernel.h>
#include <zorka/klist.h>
#include <zorka/ktest_case.h>

namespace klist_cases {

using namespace zorka;

struct item {
	klist_node node;
	int id;
	int gets;
	int puts;
};

inline item *item_of(klist_node *n) { return container_of(n, item, node); }
inline void item_get(klist_node *n) { item_of(n)->gets++; }
inline void item_put(klist_node *n) { item_of(n)->puts++; }

// The ids a full forward or backward walk returns, in order.
inline int walk_ids(klist *k, bool forward, int *ids, int max)
{
	klist_iter it;
	klist_iter_init(k, &it);
	int n = 0;
	while (klist_node *kn = forward ? klist_next(&it) : klist_prev(&it))
		if (n < max)
			ids[n++] = item_of(kn)->id;
	klist_iter_exit(&it);
	return n;
}

KCASE(klist, adds_in_every_position)
{
	klist k;
	klist_init(&k, item_get, item_put);
	item a = {{}, 1, 0, 0}, b = {{}, 2, 0, 0}, c = {{}, 3, 0, 0}, d = {{}, 4, 0, 0};
	klist_add_tail(&b.node, &k);
	klist_add_head(&a.node, &k);
	klist_add_behind(&d.node, &b.node);
	klist_add_before(&c.node, &d.node);
	KEXPECT_EQ(a.gets + b.gets + c.gets + d.gets, 4);

	int ids[8];
	KEXPECT_EQ(walk_ids(&k, true, ids, 8), 4);
	for (int i = 0; i < 4; i++)
		KEXPECT_EQ(ids[i], i + 1);
	KEXPECT_EQ(walk_ids(&k, false, ids, 8), 4);
	for (int i = 0; i < 4; i++)
		KEXPECT_EQ(ids[i], 4 - i);
	// Walks hold and drop references: nothing was unlinked.
	KEXPECT_EQ(a.puts + b.puts + c.puts + d.puts, 0);

	item *all[] = {&a, &b, &c, &d};
	for (item *it : all) {
		KEXPECT_TRUE(klist_node_attached(&it->node));
		klist_del(&it->node);
		KEXPECT_FALSE(klist_node_attached(&it->node));
		KEXPECT_EQ(it->puts, 1);
	}
	klist_iter it;
	klist_iter_init(&k, &it);
	KEXPECT_TRUE(klist_next(&it) == nullptr);
	KEXPECT_TRUE(it.i_cur == nullptr);
	klist_iter_exit(&it);
}

KCASE(klist, walker_steps_off_a_node_deleted_under_it)
{
	klist k;
	klist_init(&k, item_get, item_put);
	item a = {{}, 1, 0, 0}, b = {{}, 2, 0, 0}, c = {{}, 3, 0, 0};
	klist_add_tail(&a.node, &k);
	klist_add_tail(&b.node, &k);
	klist_add_tail(&c.node, &k);

	klist_iter it;
	klist_iter_init(&k, &it);
	KEXPECT_TRUE(klist_next(&it) == &a.node);
	KEXPECT_TRUE(klist_next(&it) == &b.node);
	klist_del(&b.node);
	// Dead but still linked while the walker stands on it.
	KEXPECT_TRUE(klist_node_attached(&b.node));
	KEXPECT_EQ(b.puts, 0);

	// A second walker skips the dead node.
	int ids[4];
	KEXPECT_EQ(walk_ids(&k, true, ids, 4), 2);
	KEXPECT_EQ(ids[0], 1);
	KEXPECT_EQ(ids[1], 3);

	// A dead node still anchors additions.
	item d = {{}, 4, 0, 0};
	klist_add_behind(&d.node, &b.node);

	KEXPECT_TRUE(klist_next(&it) == &d.node);
	KEXPECT_FALSE(klist_node_attached(&b.node));
	KEXPECT_EQ(b.puts, 1);
	KEXPECT_TRUE(klist_next(&it) == &c.node);
	KEXPECT_TRUE(klist_next(&it) == nullptr);
	klist_iter_exit(&it);

	// Starting at a node that is already gone starts at the beginning.
	klist_iter_init_node(&k, &it, &b.node);
	KEXPECT_TRUE(it.i_cur == nullptr);
	KEXPECT_TRUE(klist_next(&it) == &a.node);
	klist_iter_exit(&it);
	// Starting at a live node returns the one after it first.
	klist_iter_init_node(&k, &it, &d.node);
	KEXPECT_TRUE(klist_next(&it) == &c.node);
	klist_iter_exit(&it);

	klist_del(&a.node);
	klist_remove(&c.node); // nobody holds it: returns at once
	klist_del(&d.node);
	KEXPECT_EQ(a.puts + b.puts + c.puts + d.puts, 4);
}

} // namespace klist_cases
