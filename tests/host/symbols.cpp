// A symbol table for host tests: the text ranges code under test may ask
// about (kernel_text_address, kallsyms_lookup_size_offset).
#include <map>

#include "host_test.h"

#include <zorka/kallsyms.h>

namespace {

std::map<unsigned long, unsigned long> &symbols()
{
	static std::map<unsigned long, unsigned long> table; // start -> size
	return table;
}

const std::pair<const unsigned long, unsigned long> *find(unsigned long addr)
{
	auto it = symbols().upper_bound(addr);
	if (it == symbols().begin())
		return nullptr;
	--it;
	return addr < it->first + it->second ? &*it : nullptr;
}

} // namespace

namespace zorka_test {

void add_text_symbol(unsigned long start, unsigned long size) { symbols()[start] = size; }
void clear_text_symbols() { symbols().clear(); }

} // namespace zorka_test

namespace zorka {

int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	auto *s = find(addr);
	if (!s)
		return 0;
	*symbolsize = s->second;
	*offset = addr - s->first;
	return 1;
}

bool kernel_text_address(unsigned long addr)
{
	return find(addr) != nullptr;
}

} // namespace zorka
