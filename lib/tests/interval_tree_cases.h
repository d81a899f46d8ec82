// Interval-tree cases shared by the host test and the in-kernel
// `interval_tree` suite.
#include <zorka/interval_tree.h>
#include <zorka/ktest_case.h>

#include "rbtree_check.h"

namespace interval_tree_cases {

using namespace zorka;

inline void set(interval_tree_node *n, unsigned long start, unsigned long last)
{
	n->start = start;
	n->last = last;
}

// The overlapping nodes of [start, last] in iteration order, as indices
// into `n`; returns how many.
inline int query(rb_root_cached *root, interval_tree_node *n, unsigned long start,
		 unsigned long last, int *out, int max)
{
	int k = 0;
	for (auto *it = interval_tree_iter_first(root, start, last); it;
	     it = interval_tree_iter_next(it, start, last)) {
		if (k == max)
			return -1;
		out[k++] = (int)(it - n);
	}
	return k;
}

} // namespace interval_tree_cases

KCASE(interval_tree, queries_find_overlaps_in_start_order)
{
	using namespace interval_tree_cases;
	interval_tree_node n[3];
	rb_root_cached root = RB_ROOT_CACHED;
	set(&n[0], 1, 5);
	set(&n[1], 3, 8);
	set(&n[2], 10, 12);
	for (int i = 2; i >= 0; i--)
		interval_tree_insert(&n[i], &root);
	KEXPECT_EQ(rbtree_check::interval_tree(&root), 3);
	int got[4];
	KEXPECT_EQ(query(&root, n, 6, 9, got, 4), 1);
	KEXPECT_EQ(got[0], 1);
	KEXPECT_EQ(query(&root, n, 5, 10, got, 4), 3);
	for (int i = 0; i < 3; i++)
		KEXPECT_EQ(got[i], i);
	KEXPECT_EQ(query(&root, n, 13, 20, got, 4), 0);
	KEXPECT_EQ(query(&root, n, 0, 0, got, 4), 0);
	// Touching ends overlap.
	KEXPECT_EQ(query(&root, n, 12, 12, got, 4), 1);
	KEXPECT_EQ(got[0], 2);
}

KCASE(interval_tree, equal_starts_and_removal_of_the_largest_last)
{
	using namespace interval_tree_cases;
	interval_tree_node n[4];
	rb_root_cached root = RB_ROOT_CACHED;
	set(&n[0], 4, 6);
	set(&n[1], 4, 100);
	set(&n[2], 2, 3);
	set(&n[3], 20, 30);
	for (int i = 0; i < 4; i++)
		interval_tree_insert(&n[i], &root);
	int got[4];
	// Both [4,6] and [4,100], the first inserted first.
	KEXPECT_EQ(query(&root, n, 5, 5, got, 4), 2);
	KEXPECT_EQ(got[0], 0);
	KEXPECT_EQ(got[1], 1);
	KEXPECT_EQ(rb_entry(root.rb_root.rb_node, interval_tree_node, rb)->__subtree_last, 100UL);
	interval_tree_remove(&n[1], &root);
	KEXPECT_EQ(rbtree_check::interval_tree(&root), 3);
	KEXPECT_EQ(rb_entry(root.rb_root.rb_node, interval_tree_node, rb)->__subtree_last, 30UL);
	interval_tree_remove(&n[2], &root); // the leftmost
	KEXPECT_PTR_EQ(root.rb_leftmost, &n[0].rb);
	KEXPECT_EQ(rbtree_check::interval_tree(&root), 2);
}

KCASE(interval_tree, random_sequence_matches_brute_force)
{
	using namespace interval_tree_cases;
	constexpr int N = 96;
	static interval_tree_node n[N];
	static bool in[N];
	rb_root_cached root = RB_ROOT_CACHED;
	int size = 0;
	u32 x = 77;
	auto rnd = [&x](u32 m) {
		x = x * 1664525 + 1013904223;
		return (x >> 8) % m;
	};
	for (int i = 0; i < N; i++)
		in[i] = false;
	for (int step = 0; step < 2000; step++) {
		int i = rnd(N);
		if (in[i]) {
			interval_tree_remove(&n[i], &root);
			size--;
		} else {
			unsigned long s = rnd(1000);
			set(&n[i], s, s + rnd(rnd(2) ? 20 : 300));
			interval_tree_insert(&n[i], &root);
			size++;
		}
		in[i] = !in[i];
		if (rbtree_check::interval_tree(&root) != size) {
			KEXPECT_EQ(rbtree_check::interval_tree(&root), size);
			return;
		}
		unsigned long qs = rnd(1300), ql = qs + rnd(50);
		int got[N];
		int k = query(&root, n, qs, ql, got, N);
		int want = 0;
		for (int j = 0; j < N; j++)
			want += in[j] && n[j].start <= ql && qs <= n[j].last;
		KEXPECT_EQ(k, want);
		for (int j = 0; j < k; j++) {
			const interval_tree_node *it = &n[got[j]];
			KEXPECT_TRUE(in[got[j]] && it->start <= ql && qs <= it->last);
			if (j)
				KEXPECT_LE(n[got[j - 1]].start, it->start);
		}
		if (k != want)
			return;
	}
}
