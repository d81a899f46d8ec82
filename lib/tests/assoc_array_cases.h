// Associative array cases shared by the host test and the in-kernel
// `assoc_array` suite. Keys are 128 bits, two chunks.
#include <zorka/assoc_array.h>
#include <zorka/err.h>
#include <zorka/ktest_case.h>
#include <zorka/rcupdate.h>

namespace assoc_array_cases {

using namespace zorka;

struct tobj {
	u64 key[2];
	int refs;
	int freed; // times the array let go of it
};

inline unsigned long key_chunk(const u64 *key, int level)
{
	int i = level / 64;
	return i < 2 ? key[i] : 0;
}

inline int key_diff(const u64 *a, const u64 *b)
{
	for (int i = 0; i < 2; i++)
		if (u64 x = a[i] ^ b[i])
			return i * 64 + __builtin_ctzll(x);
	return -1;
}

inline const assoc_array_ops ops = {
	.get_key_chunk = [](const void *k, int level) { return key_chunk((const u64 *)k, level); },
	.get_object_key_chunk = [](const void *o, int level) { return key_chunk(((const tobj *)o)->key, level); },
	.compare_object = [](const void *o, const void *k) { return key_diff(((const tobj *)o)->key, (const u64 *)k) < 0; },
	.diff_objects = [](const void *o, const void *k) { return key_diff(((const tobj *)o)->key, (const u64 *)k); },
	.free_object = [](void *o) { ((tobj *)o)->freed++; },
};

inline bool insert(assoc_array *a, tobj *o)
{
	assoc_array_edit *e = assoc_array_insert(a, &ops, o->key, o);
	if (IS_ERR(e))
		return false;
	assoc_array_apply_edit(e);
	return true;
}

inline bool remove(assoc_array *a, const u64 *key)
{
	assoc_array_edit *e = assoc_array_delete(a, &ops, key);
	if (IS_ERR_OR_NULL(e))
		return false;
	assoc_array_apply_edit(e);
	return true;
}

inline int count_meta(const assoc_array_node *n)
{
	int m = 0;
	for (auto *p : n->slots)
		m += p && assoc_array_ptr_is_meta(p);
	return m;
}

} // namespace assoc_array_cases

KCASE(assoc_array, a_full_top_node_splits_and_deletion_collapses_it_again)
{
	using namespace assoc_array_cases;
	static tobj o[17];
	assoc_array a;
	assoc_array_init(&a);
	for (int i = 0; i < 16; i++)
		o[i] = {{(u64)i | 0x30, 0}, 1, 0}; // bits 0-3 differ
	o[16] = {{0x53, 0}, 1, 0};               // shares bits 0-3 with o[3]
	for (int i = 0; i < 16; i++)
		KEXPECT_TRUE(insert(&a, &o[i]));
	assoc_array_node *top = assoc_array_ptr_to_node(a.root);
	KEXPECT_EQ(count_meta(top), 0);
	KEXPECT_TRUE(insert(&a, &o[16]));
	top = assoc_array_ptr_to_node(a.root);
	KEXPECT_EQ(count_meta(top), 1); // o[3] and o[16] one level down, in slot 3
	KEXPECT_TRUE(assoc_array_ptr_is_meta(top->slots[3]));
	KEXPECT_EQ(a.nr_leaves_on_tree, 17u);
	KEXPECT_EQ(top->nr_leaves_on_branch, 17u);
	for (auto &obj : o)
		KEXPECT_PTR_EQ(assoc_array_find(&a, &ops, obj.key), &obj);
	rcu_barrier(); // the replaced top node goes
	KEXPECT_EQ(o[0].freed, 0);

	// 16 left: the subtree fits one node again.
	KEXPECT_TRUE(remove(&a, o[5].key));
	top = assoc_array_ptr_to_node(a.root);
	KEXPECT_EQ(count_meta(top), 0);
	KEXPECT_EQ(top->nr_leaves_on_branch, 16u);
	KEXPECT_PTR_EQ(assoc_array_find(&a, &ops, o[5].key), nullptr);
	KEXPECT_PTR_EQ(assoc_array_find(&a, &ops, o[16].key), &o[16]);
	KEXPECT_EQ(o[5].freed, 0); // after the grace period only
	rcu_barrier();
	KEXPECT_EQ(o[5].freed, 1);
	KEXPECT_EQ(o[16].freed, 0);

	// Down to the last leaf: the root goes.
	for (int i = 0; i < 17; i++)
		if (i != 5 && i != 9)
			KEXPECT_TRUE(remove(&a, o[i].key));
	KEXPECT_FALSE(remove(&a, o[5].key));
	KEXPECT_TRUE(remove(&a, o[9].key));
	KEXPECT_TRUE(a.root == nullptr);
	KEXPECT_EQ(a.nr_leaves_on_tree, 0u);
	rcu_barrier();
	for (auto &obj : o)
		KEXPECT_EQ(obj.freed, 1);
}

// Seventeen keys agreeing in bits 0-11: the top node becomes a shortcut
// to level 12. A key that leaves the shortcut early splits it.
KCASE(assoc_array, shared_key_bits_become_a_shortcut_that_later_splits)
{
	using namespace assoc_array_cases;
	static tobj o[18];
	assoc_array a;
	assoc_array_init(&a);
	for (int i = 0; i < 16; i++)
		o[i] = {{0x5abcULL | (u64)i << 16, 0}, 1, 0};
	o[16] = {{0x6abcULL, 0}, 1, 0}; // first differs at bit 12
	for (int i = 0; i < 17; i++)
		KEXPECT_TRUE(insert(&a, &o[i]));
	KEXPECT_TRUE(assoc_array_ptr_is_meta(a.root) && assoc_array_ptr_is_shortcut(a.root));
	assoc_array_shortcut *sc = assoc_array_ptr_to_shortcut(a.root);
	KEXPECT_EQ(sc->skip_to_level, 12);
	KEXPECT_EQ(sc->index_key[0], 0xabcUL);
	assoc_array_node *n = assoc_array_ptr_to_node(sc->next_node);
	KEXPECT_TRUE(assoc_array_ptr_is_meta(n->slots[5])); // the sixteen, split by bits 12-15
	KEXPECT_EQ(assoc_array_ptr_to_node(n->slots[5])->nr_leaves_on_branch, 16u);
	for (int i = 0; i < 17; i++)
		KEXPECT_PTR_EQ(assoc_array_find(&a, &ops, o[i].key), &o[i]);

	// Leaves the shortcut at bits 4-7: a shortcut to level 4, a node
	// there, and the old shortcut's rest in that node's slot 0xb.
	o[17] = {{0x5a0cULL, 0}, 1, 0};
	KEXPECT_TRUE(insert(&a, &o[17]));
	KEXPECT_TRUE(assoc_array_ptr_is_shortcut(a.root));
	sc = assoc_array_ptr_to_shortcut(a.root);
	KEXPECT_EQ(sc->skip_to_level, 4);
	KEXPECT_EQ(sc->index_key[0], 0xcUL);
	n = assoc_array_ptr_to_node(sc->next_node);
	KEXPECT_TRUE(assoc_array_ptr_is_shortcut(n->slots[0xb]));
	KEXPECT_EQ(assoc_array_ptr_to_shortcut(n->slots[0xb])->skip_to_level, 12);
	for (int i = 0; i < 18; i++)
		KEXPECT_PTR_EQ(assoc_array_find(&a, &ops, o[i].key), &o[i]);
	u64 absent[2] = {0x7abc, 0};
	KEXPECT_PTR_EQ(assoc_array_find(&a, &ops, absent), nullptr);
	KEXPECT_EQ(a.nr_leaves_on_tree, 18u);

	// An equal key replaces the object; the old one goes after the grace
	// period.
	static tobj twin = {{0x6abcULL, 0}, 1, 0};
	KEXPECT_TRUE(insert(&a, &twin));
	KEXPECT_PTR_EQ(assoc_array_find(&a, &ops, twin.key), &twin);
	KEXPECT_EQ(a.nr_leaves_on_tree, 18u);
	rcu_barrier();
	KEXPECT_EQ(o[16].freed, 1);

	// A collection that keeps nothing empties the array; clear of an empty
	// array has nothing to do.
	KEXPECT_EQ(assoc_array_gc(&a, &ops, [](void *, void *) { return false; }, nullptr), 0);
	KEXPECT_TRUE(a.root == nullptr);
	KEXPECT_EQ(a.nr_leaves_on_tree, 0u);
	KEXPECT_TRUE(assoc_array_clear(&a, &ops) == nullptr);
	rcu_barrier();
	for (int i = 0; i < 18; i++)
		KEXPECT_EQ(o[i].freed, 1);
	KEXPECT_EQ(twin.freed, 1);
}
