// Red-black tree cases shared by the host test and the in-kernel `rbtree`
// suite.
#include <zorka/ktest_case.h>
#include <zorka/rbtree_augmented.h>

#include "rbtree_check.h"

namespace rbtree_cases {

using namespace zorka;

struct knode {
	rb_node rb;
	long key;
};

inline long key_of(const rb_node *n)
{
	return rb_entry(n, knode, rb)->key;
}

inline bool less(const rb_node *a, const rb_node *b)
{
	return key_of(a) < key_of(b);
}

inline int check(const rb_root *root)
{
	return rbtree_check::tree(root, key_of);
}

inline knode *add(rb_root *root, knode *n, long key)
{
	n->key = key;
	rb_add(&n->rb, root, less);
	return n;
}

inline bool is_red(const knode &n) { return rb_is_red(&n.rb); }

} // namespace rbtree_cases

KCASE(rbtree, ascending_three_rotate_to_black_root_with_red_children)
{
	using namespace rbtree_cases;
	knode n[3];
	rb_root root = RB_ROOT;
	for (int i = 0; i < 3; i++)
		add(&root, &n[i], i + 1);
	KEXPECT_PTR_EQ(root.rb_node, &n[1].rb);
	KEXPECT_EQ(n[1].rb.__rb_parent_color, 1UL); // black, no parent
	KEXPECT_PTR_EQ(n[1].rb.rb_left, &n[0].rb);
	KEXPECT_PTR_EQ(n[1].rb.rb_right, &n[2].rb);
	KEXPECT_TRUE(is_red(n[0]) && is_red(n[2]));
	KEXPECT_EQ(check(&root), 3);
}

KCASE(rbtree, erase_only_node_and_black_leaf_with_red_sibling)
{
	using namespace rbtree_cases;
	knode n[6];
	rb_root root = RB_ROOT;
	add(&root, &n[0], 10);
	rb_erase(&n[0].rb, &root);
	KEXPECT_TRUE(RB_EMPTY_ROOT(&root));

	// 1..6 then erasing 6 leaves 2(B) with 1(B) and 4(R) over 3(B), 5(B):
	// erasing the black leaf 1, whose sibling 4 is red, rotates 4 to the
	// root first.
	for (int i = 0; i < 6; i++)
		add(&root, &n[i], i + 1);
	rb_erase(&n[5].rb, &root);
	KEXPECT_PTR_EQ(root.rb_node, &n[1].rb);
	KEXPECT_TRUE(is_red(n[3]));
	KEXPECT_FALSE(is_red(n[0]));
	rb_erase(&n[0].rb, &root);
	KEXPECT_PTR_EQ(root.rb_node, &n[3].rb);
	KEXPECT_PTR_EQ(n[3].rb.rb_left, &n[1].rb);
	KEXPECT_PTR_EQ(n[1].rb.rb_right, &n[2].rb);
	KEXPECT_TRUE(is_red(n[2]));
	KEXPECT_EQ(check(&root), 4);
}

KCASE(rbtree, iteration_ends_and_empty_nodes)
{
	using namespace rbtree_cases;
	knode n[7];
	rb_root root = RB_ROOT;
	KEXPECT_TRUE(rb_first(&root) == nullptr);
	KEXPECT_TRUE(rb_first_postorder(&root) == nullptr);
	for (int i = 0; i < 7; i++)
		add(&root, &n[i], (i * 3) % 7); // 0 3 6 2 5 1 4
	long want = 0;
	for (rb_node *p = rb_first(&root); p; p = rb_next(p))
		KEXPECT_EQ(key_of(p), want++);
	KEXPECT_EQ(want, 7L);
	for (rb_node *p = rb_last(&root); p; p = rb_prev(p))
		KEXPECT_EQ(key_of(p), --want);
	KEXPECT_TRUE(rb_next(rb_last(&root)) == nullptr);
	KEXPECT_TRUE(rb_prev(rb_first(&root)) == nullptr);

	knode lone;
	RB_CLEAR_NODE(&lone.rb);
	KEXPECT_TRUE(RB_EMPTY_NODE(&lone.rb));
	KEXPECT_TRUE(rb_next(&lone.rb) == nullptr);
	KEXPECT_TRUE(rb_prev(&lone.rb) == nullptr);
}

KCASE(rbtree, postorder_visits_children_first_and_root_last)
{
	using namespace rbtree_cases;
	knode n[20], *pos, *tmp;
	rb_root root = RB_ROOT;
	bool seen[20] = {};
	for (int i = 0; i < 20; i++)
		add(&root, &n[i], (i * 7) % 20);
	int visited = 0;
	const rb_node *last = nullptr;
	rbtree_postorder_for_each_entry_safe(pos, tmp, &root, rb) {
		rb_node *l = pos->rb.rb_left, *r = pos->rb.rb_right;
		KEXPECT_TRUE(!l || seen[rb_entry(l, knode, rb)->key]);
		KEXPECT_TRUE(!r || seen[rb_entry(r, knode, rb)->key]);
		seen[pos->key] = true;
		visited++;
		last = &pos->rb;
		// Safe against the node being reused as the walk goes.
		RB_CLEAR_NODE(&pos->rb);
	}
	KEXPECT_EQ(visited, 20);
	KEXPECT_PTR_EQ(last, root.rb_node);
}

KCASE(rbtree, replace_node_keeps_shape_and_colour)
{
	using namespace rbtree_cases;
	knode n[9], sub, sub2;
	rb_root root = RB_ROOT;
	for (int i = 0; i < 9; i++)
		add(&root, &n[i], i * 10);
	knode *victim = rb_entry(root.rb_node, knode, rb);
	unsigned long pc = victim->rb.__rb_parent_color;
	sub.key = victim->key;
	rb_replace_node(&victim->rb, &sub.rb, &root);
	KEXPECT_PTR_EQ(root.rb_node, &sub.rb);
	KEXPECT_EQ(sub.rb.__rb_parent_color, pc);
	KEXPECT_EQ(check(&root), 9);
	// A leaf, through the RCU form.
	victim = &n[8];
	sub2.key = victim->key;
	rb_replace_node_rcu(&victim->rb, &sub2.rb, &root);
	KEXPECT_PTR_EQ(rb_last(&root), &sub2.rb);
	KEXPECT_EQ(check(&root), 9);
}

KCASE(rbtree, random_sequence_keeps_invariants)
{
	using namespace rbtree_cases;
	constexpr int N = 200;
	static knode n[N];
	static bool in[N];
	rb_root root = RB_ROOT;
	int size = 0;
	u32 x = 2024;
	for (int i = 0; i < N; i++)
		in[i] = false;
	for (int step = 0; step < 4000; step++) {
		x = x * 1664525 + 1013904223;
		int i = (x >> 8) % N;
		if (in[i]) {
			rb_erase(&n[i].rb, &root);
			size--;
		} else {
			add(&root, &n[i], i);
			size++;
		}
		in[i] = !in[i];
		if (check(&root) != size) {
			KEXPECT_EQ(check(&root), size);
			return;
		}
	}
	int k = 0;
	for (rb_node *p = rb_first(&root); p; p = rb_next(p)) {
		while (!in[k])
			k++;
		KEXPECT_EQ(key_of(p), (long)k++);
	}
}
