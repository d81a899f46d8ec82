// Sort, binary search and exception-table cases, for the host test and the
// in-kernel suite.
#include <zorka/bsearch.h>
#include <zorka/extable.h>
#include <zorka/module.h>
#include <zorka/sort.h>

namespace sort_cases {

inline int calls;

inline int cmp_int(const void *a, const void *b)
{
	calls++;
	int x = *(const int *)a, y = *(const int *)b;
	return x < y ? -1 : x > y;
}

inline void swap_counting(void *a, void *b, int size)
{
	calls++;
	for (int i = 0; i < size; i++) {
		char t = ((char *)a)[i];
		((char *)a)[i] = ((char *)b)[i];
		((char *)b)[i] = t;
	}
}

// An element of `Size` bytes keyed by its first byte; the rest is a copy of
// the key, so a swap that moves only part of an element shows up.
template <int Size> struct elem {
	unsigned char b[Size];
};

template <int Size> int cmp_elem(const void *a, const void *b)
{
	return (int)((const elem<Size> *)a)->b[0] - (int)((const elem<Size> *)b)->b[0];
}

template <int Size> bool sorted_and_whole(const elem<Size> *e, int n)
{
	for (int i = 0; i < n; i++) {
		for (int j = 1; j < Size; j++)
			if (e[i].b[j] != e[i].b[0])
				return false;
		if (i && e[i - 1].b[0] > e[i].b[0])
			return false;
	}
	return true;
}

template <int Size> bool sort_elems()
{
	constexpr int n = 37;
	elem<Size> e[n];
	for (int i = 0; i < n; i++)
		for (int j = 0; j < Size; j++)
			e[i].b[j] = (unsigned char)((i * 89 + 13) % 101);
	zorka::sort(e, n, Size, cmp_elem<Size>, nullptr);
	return sorted_and_whole(e, n);
}

inline int cmp_r_by_table(const void *a, const void *b, const void *priv)
{
	const int *rank = (const int *)priv;
	return rank[*(const int *)a] - rank[*(const int *)b];
}

// A table of entries built in place: each entry's instruction and fix-up
// addresses are given as absolute values and stored self-relative.
inline void set_entry(zorka::exception_table_entry *e, unsigned long insn, unsigned long fixup)
{
	e->insn = (zorka::s32)(insn - (unsigned long)&e->insn);
	e->fixup = (zorka::s32)(fixup - (unsigned long)&e->fixup);
}

} // namespace sort_cases

KCASE(sort, tiny_or_empty_inputs_touch_nothing)
{
	using namespace sort_cases;
	int v[2] = {2, 1};
	calls = 0;
	zorka::sort(v, 0, sizeof(int), cmp_int, swap_counting);
	zorka::sort(v, 1, sizeof(int), cmp_int, swap_counting);
	zorka::sort(v, 2, 0, cmp_int, swap_counting);
	KEXPECT_EQ(calls, 0);
	KEXPECT_EQ(v[0], 2);
	zorka::sort(v, 2, sizeof(int), cmp_int, swap_counting);
	KEXPECT_EQ(v[0], 1);
	KEXPECT_EQ(v[1], 2);
}

KCASE(sort, builtin_swaps_move_whole_elements)
{
	// 16: 64-bit words, 12: 32-bit words, 6 and 3: bytes.
	KEXPECT_TRUE(sort_cases::sort_elems<16>());
	KEXPECT_TRUE(sort_cases::sort_elems<12>());
	KEXPECT_TRUE(sort_cases::sort_elems<8>());
	KEXPECT_TRUE(sort_cases::sort_elems<6>());
	KEXPECT_TRUE(sort_cases::sort_elems<3>());
}

KCASE(sort, caller_swap_gets_element_size)
{
	using namespace sort_cases;
	struct pair {
		int key, tag;
	} v[5] = {{4, 40}, {1, 10}, {3, 30}, {0, 0}, {2, 20}};
	zorka::sort(v, 5, sizeof(pair), cmp_int, swap_counting);
	for (int i = 0; i < 5; i++) {
		KEXPECT_EQ(v[i].key, i);
		KEXPECT_EQ(v[i].tag, i * 10);
	}
}

KCASE(sort, reentrant_comparison_gets_private_pointer)
{
	static const int rank[4] = {3, 0, 2, 1}; // order by rank: 1, 3, 2, 0
	int v[4] = {0, 1, 2, 3};
	zorka::sort_r(v, 4, sizeof(int), sort_cases::cmp_r_by_table, nullptr, rank);
	KEXPECT_EQ(v[0], 1);
	KEXPECT_EQ(v[1], 3);
	KEXPECT_EQ(v[2], 2);
	KEXPECT_EQ(v[3], 0);
}

KCASE(sort, bsearch_finds_each_element_and_misses_gaps)
{
	using namespace sort_cases;
	int v[9];
	for (int i = 0; i < 9; i++)
		v[i] = 2 * i;
	for (int n = 0; n <= 9; n++) {
		for (int key = -1; key <= 18; key++) {
			const int *r = (const int *)zorka::bsearch(&key, v, n, sizeof(int), cmp_int);
			bool present = key >= 0 && key % 2 == 0 && key / 2 < n;
			if (present)
				KEXPECT_PTR_EQ(r, &v[key / 2]);
			else
				KEXPECT_PTR_EQ(r, nullptr);
		}
	}
	calls = 0;
	int key = 4;
	KEXPECT_PTR_EQ(zorka::bsearch(&key, v, 0, sizeof(int), cmp_int), nullptr);
	KEXPECT_EQ(calls, 0);
}

KCASE(sort, swap_ex_keeps_absolute_addresses)
{
	zorka::exception_table_entry t[3];
	const unsigned long base = (unsigned long)&t[0];
	sort_cases::set_entry(&t[0], base + 0x1000, base + 0x9000);
	sort_cases::set_entry(&t[2], base + 0x2000, base + 0xa000);
	zorka::swap_ex(&t[0], &t[2], sizeof(t[0]));
	KEXPECT_EQ(zorka::ex_to_insn(&t[0]), base + 0x2000);
	KEXPECT_EQ(zorka::ex_to_fixup(&t[0]), base + 0xa000);
	KEXPECT_EQ(zorka::ex_to_insn(&t[2]), base + 0x1000);
	KEXPECT_EQ(zorka::ex_to_fixup(&t[2]), base + 0x9000);
}

KCASE(sort, extable_sort_and_search)
{
	constexpr int n = 23;
	zorka::exception_table_entry t[n];
	unsigned long base = (unsigned long)&t[0];
	// Instruction addresses near the table (offsets must fit 32 bits),
	// in a scrambled order; fix-up = instruction + 0x100000.
	for (int i = 0; i < n; i++) {
		unsigned long insn = base + 0x10000 + 4 * (unsigned long)((i * 7) % n);
		sort_cases::set_entry(&t[i], insn, insn + 0x100000);
	}
	zorka::sort_extable(t, t + n);
	for (int i = 0; i < n; i++) {
		KEXPECT_EQ(zorka::ex_to_insn(&t[i]), base + 0x10000 + 4UL * i);
		KEXPECT_EQ(zorka::ex_to_fixup(&t[i]), base + 0x110000 + 4UL * i);
	}
	for (int i = 0; i < n; i++)
		KEXPECT_PTR_EQ(zorka::search_extable(t, n, base + 0x10000 + 4UL * i), &t[i]);
	KEXPECT_PTR_EQ(zorka::search_extable(t, n, base + 0x10002), nullptr);
	KEXPECT_PTR_EQ(zorka::search_extable(t, n, base + 0x10000 + 4UL * n), nullptr);
	KEXPECT_PTR_EQ(zorka::search_extable(t, 0, base + 0x10000), nullptr);
}

KCASE(sort, trim_init_extable_drops_only_init_entries_at_the_ends)
{
	// Sorted by address: init, init, core, init (middle, stays), core, init.
	zorka::exception_table_entry t[6];
	unsigned long base = (unsigned long)&t[0];
	const unsigned long init = base + 0x4000, core = base + 0x8000;
	const unsigned long insn[6] = {init, init + 4, core, init + 0x3000 /* inside */, core + 8, init + 8};
	for (int i = 0; i < 6; i++)
		sort_cases::set_entry(&t[i], insn[i], insn[i]);

	zorka::module m = {};
	m.init_layout.base = (void *)init;
	m.init_layout.size = 0x3004;
	m.extable = t;
	m.num_exentries = 6;
	zorka::trim_init_extable(&m);
	KEXPECT_PTR_EQ(m.extable, &t[2]);
	KEXPECT_EQ(m.num_exentries, 3U);

	// A table of init entries only ends up empty.
	m.extable = t;
	m.num_exentries = 2;
	zorka::trim_init_extable(&m);
	KEXPECT_EQ(m.num_exentries, 0U);
}
