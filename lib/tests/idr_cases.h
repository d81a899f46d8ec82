// IDR and IDA cases shared by the host test and the in-kernel suite.
#include <zorka/idr.h>
#include <zorka/rcupdate.h>

namespace idr_cases {

alignas(8) inline char objects[8][8];
inline void *obj(int i) { return objects[i]; }

} // namespace idr_cases

KCASE(idr, alloc_gives_the_lowest_free_id)
{
	using namespace zorka;
	using idr_cases::obj;
	DEFINE_IDR(idr);

	KEXPECT_EQ(idr.idr_rt.xa_flags, IDR_RT_MARKER);
	for (int want = 0; want < 3; want++)
		KEXPECT_EQ(idr_alloc(&idr, obj(want), 0, 0, GFP_KERNEL), want);
	KEXPECT_PTR_EQ(idr_remove(&idr, 1), obj(1));
	KEXPECT_EQ(idr_alloc(&idr, obj(3), 0, 0, GFP_KERNEL), 1);
	KEXPECT_PTR_EQ(idr_find(&idr, 1), obj(3));
	KEXPECT_EQ(idr_alloc(&idr, obj(3), 1, 3, GFP_KERNEL), -ENOSPC);
	KEXPECT_EQ(idr_alloc(&idr, obj(3), 100, 0, GFP_KERNEL), 100);
	idr_destroy(&idr);
	KEXPECT_TRUE(idr_is_empty(&idr));
	rcu_barrier();
}

KCASE(idr, base_offsets_the_ids)
{
	using namespace zorka;
	idr idr;
	idr_init_base(&idr, 1);

	KEXPECT_EQ(idr_alloc(&idr, idr_cases::obj(0), 0, 0, GFP_KERNEL), 1);
	KEXPECT_EQ(idr_alloc(&idr, idr_cases::obj(1), 0, 0, GFP_KERNEL), 2);
	KEXPECT_PTR_EQ(idr_find(&idr, 1), idr_cases::obj(0));
	KEXPECT_PTR_EQ(idr_find(&idr, 0), nullptr);
	// Nothing lies below the base.
	KEXPECT_EQ(idr_alloc(&idr, idr_cases::obj(2), 0, 1, GFP_KERNEL), -ENOSPC);
	idr_destroy(&idr);
	rcu_barrier();
}

KCASE(idr, a_null_pointer_reserves_its_id)
{
	using namespace zorka;
	DEFINE_IDR(idr);

	KEXPECT_EQ(idr_alloc(&idr, nullptr, 0, 0, GFP_KERNEL), 0);
	KEXPECT_PTR_EQ(idr_find(&idr, 0), nullptr);
	KEXPECT_EQ(idr_alloc(&idr, idr_cases::obj(1), 0, 0, GFP_KERNEL), 1);
	KEXPECT_PTR_EQ(idr_replace(&idr, idr_cases::obj(0), 0), nullptr);
	KEXPECT_PTR_EQ(idr_find(&idr, 0), idr_cases::obj(0));
	KEXPECT_TRUE(IS_ERR(idr_replace(&idr, idr_cases::obj(0), 2)));
	KEXPECT_EQ(PTR_ERR(idr_replace(&idr, idr_cases::obj(0), 5000)), -ENOENT);
	idr_destroy(&idr);
	rcu_barrier();
}

KCASE(idr, cyclic_alloc_goes_round)
{
	using namespace zorka;
	DEFINE_IDR(idr);

	for (int want = 1; want <= 3; want++)
		KEXPECT_EQ(idr_alloc_cyclic(&idr, idr_cases::obj(0), 1, 4, GFP_KERNEL), want);
	idr_remove(&idr, 2);
	KEXPECT_EQ(idr_alloc_cyclic(&idr, idr_cases::obj(0), 1, 4, GFP_KERNEL), 2);
	KEXPECT_EQ(idr_alloc_cyclic(&idr, idr_cases::obj(0), 1, 4, GFP_KERNEL), -ENOSPC);
	idr_destroy(&idr);
	rcu_barrier();
}

KCASE(idr, ida_keeps_63_ids_inline_then_converts_to_a_bitmap)
{
	using namespace zorka;
	DEFINE_IDA(ida);

	KEXPECT_EQ(ida.xa.xa_flags, IDA_INIT_FLAGS);
	for (int want = 0; want < 63; want++)
		KEXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), want);
	KEXPECT_TRUE(xa_is_value(ida.xa.xa_head));
	KEXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), 63);
	KEXPECT_FALSE(xa_is_value(ida.xa.xa_head));
	KEXPECT_EQ(ida_alloc_range(&ida, 10, 20, GFP_KERNEL), -ENOSPC);
	KEXPECT_EQ(ida_alloc_min(&ida, 5000, GFP_KERNEL), 5000);
	for (int id = 0; id < 64; id++)
		ida_free(&ida, id);
	// The first chunk's bitmap is freed with its last ID.
	KEXPECT_PTR_EQ(xa_load(&ida.xa, 0), nullptr);
	ida_free(&ida, 5000);
	KEXPECT_TRUE(ida_is_empty(&ida));
	KEXPECT_EQ(ida_alloc_range(&ida, 0x80000000u, ~0u, GFP_KERNEL), -ENOSPC);
	KEXPECT_EQ(ida_alloc_max(&ida, 0, GFP_KERNEL), 0);
	ida_destroy(&ida);
	KEXPECT_TRUE(ida_is_empty(&ida));
	rcu_barrier();
}
