// Stack depot cases shared by the host tests and the in-kernel suite.
#include <zorka/gfp.h>
#include <zorka/ktest_case.h>
#include <zorka/stackdepot.h>

namespace stackdepot_cases {

using namespace zorka;

inline void make_trace(unsigned long *t, unsigned int n, unsigned long seed)
{
	for (unsigned int i = 0; i < n; i++)
		t[i] = 0xffff800010000000UL + seed * 0x10000 + i * 4;
}

KCASE(stackdepot, save_fetch_and_dedup)
{
	KEXPECT_EQ(stack_depot_test_enable(true), 0);
	unsigned long a[30], b[30];
	make_trace(a, 30, 0x5a17);
	make_trace(b, 30, 0x5a17);
	b[29] ^= 8;
	depot_stack_handle_t ha = stack_depot_save(a, 30, GFP_KERNEL);
	depot_stack_handle_t hb = stack_depot_save(b, 30, GFP_ATOMIC);
	KEXPECT_NE(ha, 0u);
	KEXPECT_NE(hb, 0u);
	KEXPECT_NE(ha, hb);
	KEXPECT_EQ(stack_depot_save(a, 30, GFP_KERNEL), ha);
	KEXPECT_EQ(__stack_depot_save(b, 30, GFP_ATOMIC, false), hb);
	// A prefix is a different trace.
	depot_stack_handle_t hp = stack_depot_save(a, 29, GFP_KERNEL);
	KEXPECT_NE(hp, 0u);
	KEXPECT_NE(hp, ha);

	unsigned long *e = nullptr;
	KEXPECT_EQ(stack_depot_fetch(ha, &e), 30u);
	bool same = e != nullptr;
	for (unsigned int i = 0; same && i < 30; i++)
		same = e[i] == a[i];
	KEXPECT_TRUE(same);
	KEXPECT_EQ(stack_depot_fetch(hb, &e), 30u);
	KEXPECT_EQ(e[29], b[29]);
	KEXPECT_EQ(stack_depot_fetch(hp, &e), 29u);
	KEXPECT_EQ(stack_depot_fetch(0, &e), 0u);
	KEXPECT_TRUE(e == nullptr);

	// Each entry is one line of text.
	char buf[2048];
	int len = stack_depot_snprint(ha, buf, sizeof(buf), 2);
	KEXPECT_GT(len, 0);
	KEXPECT_LT(len, (int)sizeof(buf));
	int lines = 0;
	for (int i = 0; i < len; i++)
		lines += buf[i] == '\n';
	KEXPECT_EQ(lines, 30);
	KEXPECT_EQ(buf[0], ' ');
	KEXPECT_EQ(buf[2], ' ');
	KEXPECT_EQ(stack_depot_snprint(0, buf, sizeof(buf), 0), 0);

	// Switched off, nothing is saved, stored traces stay readable.
	KEXPECT_EQ(stack_depot_test_enable(false), 0);
	unsigned long c[4] = {1, 2, 3, 4};
	KEXPECT_EQ(stack_depot_save(c, 4, GFP_KERNEL), 0u);
	KEXPECT_EQ(stack_depot_save(a, 30, GFP_KERNEL), 0u);
	KEXPECT_EQ(stack_depot_fetch(ha, &e), 30u);
}

KCASE(stackdepot, empty_and_oversized_traces)
{
	KEXPECT_EQ(stack_depot_test_enable(true), 0);
	static unsigned long big[DEPOT_MAX_ENTRIES + 1];
	make_trace(big, DEPOT_MAX_ENTRIES + 1, 0x8b);
	KEXPECT_EQ(stack_depot_save(big, 0, GFP_KERNEL), 0u);
	KEXPECT_EQ(stack_depot_save(big, DEPOT_MAX_ENTRIES + 1, GFP_KERNEL), 0u);
	depot_stack_handle_t h = stack_depot_save(big, DEPOT_MAX_ENTRIES, GFP_KERNEL);
	KEXPECT_NE(h, 0u);
	unsigned long *e;
	KEXPECT_EQ(stack_depot_fetch(h, &e), DEPOT_MAX_ENTRIES);
	KEXPECT_EQ(e[DEPOT_MAX_ENTRIES - 1], big[DEPOT_MAX_ENTRIES - 1]);
	// A whole-slab record starts a slab of its own.
	KEXPECT_EQ(depot_handle_offset(h), 0u);
	KEXPECT_EQ(stack_depot_test_enable(false), 0);
}

} // namespace stackdepot_cases
