// Exception tables: (faulting instruction, fix-up) pairs of self-relative
// offsets, sorted by instruction address (lib/extable.cpp).
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

struct module;

// Each offset is relative to the address of its own field, so moving an
// entry changes its stored values.
struct exception_table_entry {
	s32 insn;
	s32 fixup;
};
static_assert(sizeof(exception_table_entry) == 8);
static_assert(__builtin_offsetof(exception_table_entry, insn) == 0);
static_assert(__builtin_offsetof(exception_table_entry, fixup) == 4);

inline unsigned long ex_to_insn(const exception_table_entry *x)
{
	return (unsigned long)&x->insn + x->insn;
}

inline unsigned long ex_to_fixup(const exception_table_entry *x)
{
	return (unsigned long)&x->fixup + x->fixup;
}

extern "C" {
extern exception_table_entry __start___ex_table[];
extern exception_table_entry __stop___ex_table[];
}

int cmp_ex_sort(const void *a, const void *b);
void swap_ex(void *a, void *b, int size);
void sort_extable(exception_table_entry *start, exception_table_entry *finish);
const exception_table_entry *search_extable(const exception_table_entry *base, size_t num,
					    unsigned long value);
int cmp_ex_search(const void *key, const void *elt);
void trim_init_extable(module *m);
void sort_main_extable();
const exception_table_entry *search_exception_tables(unsigned long addr);

} // namespace zorka
