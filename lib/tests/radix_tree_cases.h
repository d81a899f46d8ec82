// Radix-tree cases shared by the host test and the in-kernel suite.
#include <zorka/radix-tree.h>
#include <zorka/rcupdate.h>

namespace radix_tree_cases {

alignas(8) inline char objects[8][8];
inline void *obj(int i) { return objects[i]; }

} // namespace radix_tree_cases

KCASE(radix_tree, index_0_lives_in_the_root_then_moves_into_a_leaf)
{
	using namespace zorka;
	using radix_tree_cases::obj;
	RADIX_TREE(root, GFP_KERNEL);

	KEXPECT_EQ(radix_tree_insert(&root, 0, obj(0)), 0);
	KEXPECT_PTR_EQ(root.xa_head, obj(0));
	KEXPECT_EQ(radix_tree_insert(&root, 1, obj(1)), 0);
	KEXPECT_TRUE(radix_tree_is_internal_node(root.xa_head));
	xa_node *leaf = xa_to_node(root.xa_head);
	KEXPECT_EQ(leaf->shift, 0);
	KEXPECT_EQ(leaf->count, 2);
	KEXPECT_PTR_EQ(radix_tree_lookup(&root, 0), obj(0));
	KEXPECT_PTR_EQ(radix_tree_lookup(&root, 1), obj(1));
	KEXPECT_EQ(radix_tree_insert(&root, 1, obj(2)), -EEXIST);
	KEXPECT_PTR_EQ(radix_tree_lookup(&root, 1), obj(1));

	KEXPECT_PTR_EQ(radix_tree_delete_item(&root, 1, obj(2)), nullptr); // not the item there
	KEXPECT_PTR_EQ(radix_tree_delete(&root, 1), obj(1));
	KEXPECT_PTR_EQ(root.xa_head, obj(0));
	KEXPECT_PTR_EQ(radix_tree_delete(&root, 0), obj(0));
	KEXPECT_TRUE(radix_tree_empty(&root));
	rcu_barrier();
}

KCASE(radix_tree, deleting_the_last_item_of_two_levels_empties_the_root)
{
	using namespace zorka;
	RADIX_TREE(root, GFP_KERNEL);

	KEXPECT_EQ(radix_tree_insert(&root, 100, radix_tree_cases::obj(0)), 0);
	KEXPECT_EQ(xa_to_node(root.xa_head)->shift, 6);
	radix_tree_tag_set(&root, 100, 1);
	KEXPECT_TRUE(radix_tree_tagged(&root, 1));
	KEXPECT_PTR_EQ(radix_tree_delete(&root, 100), radix_tree_cases::obj(0));
	KEXPECT_PTR_EQ(root.xa_head, nullptr);
	KEXPECT_EQ(root.xa_flags >> ROOT_TAG_SHIFT, 0u);
	rcu_barrier();
}

KCASE(radix_tree, contiguous_iteration_stops_at_the_first_hole)
{
	using namespace zorka;
	using radix_tree_cases::obj;
	RADIX_TREE(root, GFP_KERNEL);
	radix_tree_iter iter;
	void **slot;

	static const int present[] = {0, 1, 3};
	for (int i : present)
		KEXPECT_EQ(radix_tree_insert(&root, i, obj(i)), 0);

	unsigned long seen = 0, last = 0;
	radix_tree_for_each_contig(slot, &root, &iter, 0) {
		KEXPECT_PTR_EQ(*slot, obj(iter.index));
		last = iter.index;
		seen++;
	}
	KEXPECT_EQ(seen, 2UL);
	KEXPECT_EQ(last, 1UL);

	seen = 0;
	radix_tree_for_each_slot(slot, &root, &iter, 0)
		seen++;
	KEXPECT_EQ(seen, 3UL);
	for (int i : present)
		radix_tree_delete(&root, i);
	rcu_barrier();
}

KCASE(radix_tree, tags_follow_their_items)
{
	using namespace zorka;
	using radix_tree_cases::obj;
	RADIX_TREE(root, GFP_KERNEL);
	void *results[4];

	KEXPECT_EQ(radix_tree_insert(&root, 5, obj(0)), 0);
	KEXPECT_EQ(radix_tree_insert(&root, 4000, obj(1)), 0);
	KEXPECT_PTR_EQ(radix_tree_tag_set(&root, 4000, 2), obj(1));
	KEXPECT_TRUE(radix_tree_tagged(&root, 2));
	KEXPECT_EQ(radix_tree_tag_get(&root, 4000, 2), 1);
	KEXPECT_EQ(radix_tree_tag_get(&root, 5, 2), 0);
	KEXPECT_EQ(radix_tree_gang_lookup_tag(&root, results, 0, 4, 2), 1u);
	KEXPECT_PTR_EQ(results[0], obj(1));
	KEXPECT_PTR_EQ(radix_tree_tag_clear(&root, 6, 2), nullptr); // no item
	KEXPECT_PTR_EQ(radix_tree_tag_clear(&root, 4000, 2), obj(1));
	KEXPECT_FALSE(radix_tree_tagged(&root, 2));
	KEXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 4), 2u);
	KEXPECT_EQ(radix_tree_gang_lookup(&root, results, 6, 4), 1u);
	KEXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 0), 0u);
	radix_tree_delete(&root, 5);
	radix_tree_delete(&root, 4000);
	rcu_barrier();
}
