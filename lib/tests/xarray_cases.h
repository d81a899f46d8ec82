// XArray cases shared by the host test and the in-kernel suite.
#include <zorka/rcupdate.h>
#include <zorka/xarray.h>

namespace xarray_cases {

alignas(8) inline char objects[8][8];
inline void *obj(int i) { return objects[i]; }

} // namespace xarray_cases

KCASE(xarray, index_0_lives_in_the_head_then_moves_into_a_leaf)
{
	using namespace zorka;
	using xarray_cases::obj;
	DEFINE_XARRAY(xa);

	KEXPECT_PTR_EQ(xa_store(&xa, 0, obj(0), GFP_KERNEL), nullptr);
	KEXPECT_PTR_EQ(xa.xa_head, obj(0));
	xa_store(&xa, 1, obj(1), GFP_KERNEL);
	KEXPECT_TRUE(xa_is_node(xa.xa_head));
	xa_node *leaf = xa_to_node(xa.xa_head);
	KEXPECT_EQ(leaf->shift, 0);
	KEXPECT_EQ(leaf->count, 2);
	KEXPECT_PTR_EQ(leaf->slots[0], obj(0));
	KEXPECT_PTR_EQ(leaf->slots[1], obj(1));
	KEXPECT_PTR_EQ(xa_load(&xa, 1), obj(1));
	xa_destroy(&xa);
	rcu_barrier();
}

KCASE(xarray, index_64_grows_two_levels_and_erasing_it_shrinks_back)
{
	using namespace zorka;
	using xarray_cases::obj;
	DEFINE_XARRAY(xa);

	xa_store(&xa, 0, obj(0), GFP_KERNEL);
	xa_store(&xa, 64, obj(1), GFP_KERNEL);
	KEXPECT_TRUE(xa_is_node(xa.xa_head));
	xa_node *top = xa_to_node(xa.xa_head);
	KEXPECT_EQ(top->shift, 6);
	KEXPECT_EQ(top->count, 2);
	KEXPECT_TRUE(xa_is_node(top->slots[0]) && xa_is_node(top->slots[1]));
	KEXPECT_PTR_EQ(xa_to_node(top->slots[1])->parent, top);
	KEXPECT_EQ(xa_to_node(top->slots[1])->offset, 1);

	KEXPECT_PTR_EQ(xa_erase(&xa, 64), obj(1));
	KEXPECT_PTR_EQ(xa.xa_head, obj(0));
	KEXPECT_PTR_EQ(xa_load(&xa, 64), nullptr);
	xa_destroy(&xa);
	rcu_barrier();
}

KCASE(xarray, zero_entry_reads_null_but_occupies_the_index)
{
	using namespace zorka;
	DEFINE_XARRAY(xa);

	KEXPECT_EQ(xa_insert(&xa, 5, nullptr, GFP_KERNEL), 0);
	KEXPECT_PTR_EQ(xa_load(&xa, 5), nullptr);
	KEXPECT_EQ(xa_insert(&xa, 5, xarray_cases::obj(0), GFP_KERNEL), -EBUSY);
	unsigned long index = 0;
	KEXPECT_PTR_EQ(xa_find(&xa, &index, ~0UL, XA_PRESENT), nullptr);
	KEXPECT_PTR_EQ(xa_erase(&xa, 5), nullptr);
	KEXPECT_TRUE(xa_empty(&xa));
	rcu_barrier();
}

KCASE(xarray, alloc_hands_out_the_lowest_free_index_within_the_limit)
{
	using namespace zorka;
	DEFINE_XARRAY_ALLOC(xa);
	u32 id = 0;

	for (u32 want = 1; want <= 5; want++) {
		KEXPECT_EQ(xa_alloc(&xa, &id, xa_mk_value(want), XA_LIMIT(1, 5), GFP_KERNEL), 0);
		KEXPECT_EQ(id, want);
	}
	KEXPECT_EQ(xa_alloc(&xa, &id, xa_mk_value(6), XA_LIMIT(1, 5), GFP_KERNEL), -EBUSY);
	xa_erase(&xa, 3);
	KEXPECT_EQ(xa_alloc(&xa, &id, nullptr, XA_LIMIT(1, 5), GFP_KERNEL), 0);
	KEXPECT_EQ(id, 3u);
	xa_destroy(&xa);
	rcu_barrier();
}

KCASE(xarray, alloc_past_a_full_leaf_grows_the_tree)
{
	using namespace zorka;
	DEFINE_XARRAY_ALLOC(xa);
	u32 id;

	for (u32 i = 0; i < 64; i++)
		KEXPECT_EQ(xa_alloc(&xa, &id, xa_mk_value(i), xa_limit_32b, GFP_KERNEL), 0);
	KEXPECT_EQ(xa_to_node(xa.xa_head)->shift, 0);
	KEXPECT_FALSE(xa_marked(&xa, XA_FREE_MARK));
	KEXPECT_EQ(xa_alloc(&xa, &id, xa_mk_value(64), xa_limit_32b, GFP_KERNEL), 0);
	KEXPECT_EQ(id, 64u);
	KEXPECT_EQ(xa_to_node(xa.xa_head)->shift, 6);
	xa_destroy(&xa);
	rcu_barrier();
}

KCASE(xarray, alloc1_never_hands_out_index_0)
{
	using namespace zorka;
	DEFINE_XARRAY_ALLOC1(xa);
	u32 id;

	KEXPECT_EQ(xa_alloc(&xa, &id, xa_mk_value(1), xa_limit_32b, GFP_KERNEL), 0);
	KEXPECT_EQ(id, 1u);
	KEXPECT_EQ(xa_alloc(&xa, &id, xa_mk_value(2), xa_limit_32b, GFP_KERNEL), 0);
	KEXPECT_EQ(id, 2u);
	xa_erase(&xa, 1);
	xa_erase(&xa, 2);
	KEXPECT_TRUE(xa_empty(&xa));
	KEXPECT_FALSE(xa_marked(&xa, XA_FREE_MARK));
	KEXPECT_EQ(xa_alloc(&xa, &id, xa_mk_value(3), xa_limit_32b, GFP_KERNEL), 0);
	KEXPECT_EQ(id, 1u);
	xa_destroy(&xa);
	rcu_barrier();
}

KCASE(xarray, cyclic_alloc_wraps_to_min)
{
	using namespace zorka;
	DEFINE_XARRAY_ALLOC(xa);
	u32 id, next = 0;

	for (u32 want = 1; want <= 4; want++) {
		KEXPECT_EQ(xa_alloc_cyclic(&xa, &id, xa_mk_value(want), XA_LIMIT(1, 4), &next, GFP_KERNEL), 0);
		KEXPECT_EQ(id, want);
	}
	KEXPECT_EQ(next, 5u);
	xa_erase(&xa, 2);
	KEXPECT_EQ(xa_alloc_cyclic(&xa, &id, xa_mk_value(9), XA_LIMIT(1, 4), &next, GFP_KERNEL), 1);
	KEXPECT_EQ(id, 2u);
	KEXPECT_EQ(next, 3u);
	KEXPECT_EQ(xa_alloc_cyclic(&xa, &id, xa_mk_value(9), XA_LIMIT(1, 4), &next, GFP_KERNEL), -EBUSY);

	// Passing the top of the 32-bit range is reported once, on the next success.
	xa_erase(&xa, 1);
	next = 0xffffffffu;
	KEXPECT_EQ(xa_alloc_cyclic(&xa, &id, xa_mk_value(1), XA_LIMIT(1, 0xffffffffu), &next,
				   GFP_KERNEL), 0);
	KEXPECT_EQ(id, 0xffffffffu);
	KEXPECT_EQ(next, 0u);
	KEXPECT_EQ(xa_alloc_cyclic(&xa, &id, xa_mk_value(1), XA_LIMIT(1, 0xffffffffu), &next,
				   GFP_KERNEL), 1);
	KEXPECT_EQ(id, 1u);
	KEXPECT_EQ(xa_alloc_cyclic(&xa, &id, xa_mk_value(1), XA_LIMIT(1, 0xffffffffu), &next,
				   GFP_KERNEL), 0);
	KEXPECT_EQ(id, 5u);
	xa_destroy(&xa);
	rcu_barrier();
}

KCASE(xarray, marks_are_summarised_in_the_flags)
{
	using namespace zorka;
	DEFINE_XARRAY(xa);

	xa_store(&xa, 1000, xa_mk_value(1), GFP_KERNEL);
	xa_store(&xa, 7, xa_mk_value(2), GFP_KERNEL);
	xa_set_mark(&xa, 1000, XA_MARK_1);
	KEXPECT_TRUE(xa.xa_flags & (1U << 29));
	KEXPECT_TRUE(xa_get_mark(&xa, 1000, XA_MARK_1));
	KEXPECT_FALSE(xa_get_mark(&xa, 7, XA_MARK_1));
	xa_set_mark(&xa, 9, XA_MARK_2); // absent: nothing happens
	KEXPECT_FALSE(xa_marked(&xa, XA_MARK_2));
	unsigned long index = 0;
	KEXPECT_PTR_EQ(xa_find(&xa, &index, ~0UL, XA_MARK_1), xa_mk_value(1));
	KEXPECT_EQ(index, 1000UL);
	xa_clear_mark(&xa, 1000, XA_MARK_1);
	KEXPECT_FALSE(xa.xa_flags & (1U << 29));
	xa_destroy(&xa);
	rcu_barrier();
}

KCASE(xarray, find_after_the_last_index_is_null)
{
	using namespace zorka;
	DEFINE_XARRAY(xa);

	xa_store(&xa, ~0UL, xa_mk_value(1), GFP_KERNEL);
	unsigned long index = 0;
	KEXPECT_PTR_EQ(xa_find(&xa, &index, ~0UL, XA_PRESENT), xa_mk_value(1));
	KEXPECT_EQ(index, ~0UL);
	KEXPECT_PTR_EQ(xa_find_after(&xa, &index, ~0UL, XA_PRESENT), nullptr);
	KEXPECT_EQ(xa_to_node(xa.xa_head)->shift, 60);
	xa_destroy(&xa);
	rcu_barrier();
}

KCASE(xarray, multi_index_entry_answers_for_its_whole_range)
{
	using namespace zorka;
	DEFINE_XARRAY(xa);

	KEXPECT_PTR_EQ(xa_store_range(&xa, 8, 15, xa_mk_value(3), GFP_KERNEL), nullptr);
	for (unsigned long i = 8; i <= 15; i++) {
		KEXPECT_PTR_EQ(xa_load(&xa, i), xa_mk_value(3));
		KEXPECT_EQ(xa_get_order(&xa, i), 3);
	}
	KEXPECT_PTR_EQ(xa_load(&xa, 16), nullptr);
	// A store anywhere inside replaces the whole entry; an erase removes it.
	xa_store(&xa, 13, xa_mk_value(4), GFP_KERNEL);
	KEXPECT_PTR_EQ(xa_load(&xa, 8), xa_mk_value(4));
	KEXPECT_PTR_EQ(xa_erase(&xa, 10), xa_mk_value(4));
	KEXPECT_PTR_EQ(xa_load(&xa, 15), nullptr);
	KEXPECT_TRUE(xa_empty(&xa));

	// An unaligned range: aligned power-of-two pieces.
	xa_store_range(&xa, 3, 70, xa_mk_value(5), GFP_KERNEL);
	KEXPECT_EQ(xa_get_order(&xa, 3), 0);
	KEXPECT_EQ(xa_get_order(&xa, 4), 2);
	KEXPECT_EQ(xa_get_order(&xa, 40), 5);
	KEXPECT_EQ(xa_get_order(&xa, 64), 2);
	KEXPECT_EQ(xa_get_order(&xa, 70), 0);
	KEXPECT_PTR_EQ(xa_load(&xa, 71), nullptr);
	KEXPECT_PTR_EQ(xa_load(&xa, 2), nullptr);
	xa_destroy(&xa);
	rcu_barrier();
}

KCASE(xarray, split_keeps_the_entry_and_its_marks)
{
	using namespace zorka;
	DEFINE_XARRAY(xa);

	xa_store_range(&xa, 64, 127, xa_mk_value(6), GFP_KERNEL);
	xa_set_mark(&xa, 64, XA_MARK_2);
	KEXPECT_EQ(xa_get_order(&xa, 100), 6);

	XA_STATE(xas, &xa, 64);
	xas_split_alloc(&xas, xa_mk_value(6), 6, GFP_KERNEL);
	KEXPECT_EQ(xas_error(&xas), 0);
	xa_lock(&xa);
	xas_split(&xas, xa_mk_value(6), 6);
	xa_unlock(&xa);
	for (unsigned long i = 64; i < 128; i++) {
		KEXPECT_EQ(xa_get_order(&xa, i), 0);
		KEXPECT_TRUE(xa_get_mark(&xa, i, XA_MARK_2));
	}
	xa_erase(&xa, 70);
	KEXPECT_PTR_EQ(xa_load(&xa, 70), nullptr);
	KEXPECT_PTR_EQ(xa_load(&xa, 71), xa_mk_value(6));
	xa_destroy(&xa);
	rcu_barrier();
}

KCASE(xarray, extract_copies_present_or_marked_entries_in_order)
{
	using namespace zorka;
	DEFINE_XARRAY(xa);
	void *dst[8];

	xa_store(&xa, 2, xa_mk_value(2), GFP_KERNEL);
	KEXPECT_EQ(xa_insert(&xa, 3, nullptr, GFP_KERNEL), 0); // zero entry: skipped
	xa_store(&xa, 300, xa_mk_value(300), GFP_KERNEL);
	xa_store(&xa, 5000, xa_mk_value(5000), GFP_KERNEL);
	xa_set_mark(&xa, 5000, XA_MARK_0);

	KEXPECT_EQ(xa_extract(&xa, dst, 0, ~0UL, 8, XA_PRESENT), 3u);
	KEXPECT_PTR_EQ(dst[0], xa_mk_value(2));
	KEXPECT_PTR_EQ(dst[1], xa_mk_value(300));
	KEXPECT_PTR_EQ(dst[2], xa_mk_value(5000));
	KEXPECT_EQ(xa_extract(&xa, dst, 3, 4999, 8, XA_PRESENT), 1u);
	KEXPECT_EQ(xa_extract(&xa, dst, 0, ~0UL, 0, XA_PRESENT), 0u);
	KEXPECT_EQ(xa_extract(&xa, dst, 0, ~0UL, 8, XA_MARK_0), 1u);
	KEXPECT_PTR_EQ(dst[0], xa_mk_value(5000));
	xa_destroy(&xa);
	rcu_barrier();
}

KCASE(xarray, cursor_steps_and_pauses)
{
	using namespace zorka;
	DEFINE_XARRAY(xa);

	for (unsigned long i = 60; i < 70; i++)
		xa_store(&xa, i, xa_mk_value(i), GFP_KERNEL);

	XA_STATE(xas, &xa, 62);
	rcu_read_lock();
	KEXPECT_PTR_EQ(xas_load(&xas), xa_mk_value(62));
	KEXPECT_PTR_EQ(xas_next(&xas), xa_mk_value(63));
	KEXPECT_PTR_EQ(xas_next(&xas), xa_mk_value(64)); // across leaves
	KEXPECT_PTR_EQ(xas_prev(&xas), xa_mk_value(63));
	xas_pause(&xas);
	KEXPECT_EQ(xas.xa_index, 64UL);
	void *entry;
	unsigned long n = 0;
	xas_for_each(&xas, entry, 67) {
		KEXPECT_PTR_EQ(entry, xa_mk_value(xas.xa_index));
		n++;
	}
	KEXPECT_EQ(n, 4UL);
	rcu_read_unlock();
	xa_destroy(&xa);
	rcu_barrier();
}
