// Sorting, searching and trimming of exception tables.
#include <zorka/bsearch.h>
#include <zorka/extable.h>
#include <zorka/module.h>
#include <zorka/sort.h>

namespace zorka {

int cmp_ex_sort(const void *a, const void *b)
{
	unsigned long x = ex_to_insn((const exception_table_entry *)a);
	unsigned long y = ex_to_insn((const exception_table_entry *)b);

	if (x > y)
		return 1;
	if (x < y)
		return -1;
	return 0;
}

// Exchange two entries and re-base their offsets so that both still point
// at the same absolute addresses.
void swap_ex(void *a, void *b, int size)
{
	auto *x = (exception_table_entry *)a;
	auto *y = (exception_table_entry *)b;
	const long delta = (const char *)b - (const char *)a;
	exception_table_entry t = *x;

	x->insn = (s32)(y->insn + delta);
	y->insn = (s32)(t.insn - delta);
	x->fixup = (s32)(y->fixup + delta);
	y->fixup = (s32)(t.fixup - delta);
}

void sort_extable(exception_table_entry *start, exception_table_entry *finish)
{
	sort(start, finish - start, sizeof(exception_table_entry), cmp_ex_sort, swap_ex);
}

int cmp_ex_search(const void *key, const void *elt)
{
	unsigned long value = *(const unsigned long *)key;
	unsigned long insn = ex_to_insn((const exception_table_entry *)elt);

	if (value > insn)
		return 1;
	if (value < insn)
		return -1;
	return 0;
}

const exception_table_entry *search_extable(const exception_table_entry *base, size_t num,
					    unsigned long value)
{
	return (const exception_table_entry *)bsearch(&value, base, num,
						      sizeof(exception_table_entry), cmp_ex_search);
}

namespace {

bool within_module_init(unsigned long addr, const module *m)
{
	auto base = (unsigned long)m->init_layout.base;
	return addr >= base && addr - base < m->init_layout.size;
}

} // namespace

// Init code is freed after start-up: drop its entries from the two ends of
// the (sorted) table so that searches never resolve to freed text.
void trim_init_extable(module *m)
{
	while (m->num_exentries && within_module_init(ex_to_insn(&m->extable[0]), m)) {
		m->extable++;
		m->num_exentries--;
	}
	while (m->num_exentries && within_module_init(ex_to_insn(&m->extable[m->num_exentries - 1]), m))
		m->num_exentries--;
}

} // namespace zorka

namespace zorka {

#ifndef ZORKA_HOST
// The kernel's own table (no modules yet), sorted once at boot.
void sort_main_extable()
{
	if (+__stop___ex_table != +__start___ex_table)
		sort_extable(__start___ex_table, __stop___ex_table);
}

const exception_table_entry *search_exception_tables(unsigned long addr)
{
	return search_extable(__start___ex_table, (size_t)(__stop___ex_table - __start___ex_table),
			      addr);
}
#endif

} // namespace zorka
