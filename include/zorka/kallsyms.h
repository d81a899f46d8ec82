// Kernel symbol lookup (kernel/kallsyms.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

constexpr int KSYM_NAME_LEN = 128;
// name, "+%#lx/%#lx", " [" module "]", and the terminator.
constexpr int KSYM_SYMBOL_LEN = 282;

// Non-zero when addr lies in a known symbol: its size and addr's offset.
// (The host test platform answers both from a table of its own.)
int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset);
// Whether addr lies in the kernel's (or a module's) text.
bool kernel_text_address(unsigned long addr);

// The symbol text of `address`: name, "+offset/size" when add_offset, and
// " [module]" for module code; "0x%lx" when no symbol is known. With a
// symbol_offset of -1 the lookup is for address - 1 (a return address) and
// the offset is corrected back. Returns the length.
int __sprint_symbol(char *buffer, unsigned long address, int symbol_offset, int add_offset,
		    int add_buildid);

inline int sprint_symbol(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, 1, 0);
}
inline int sprint_symbol_build_id(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, 1, 1);
}
inline int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, 0, 0);
}
inline int sprint_backtrace(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, -1, 1, 0);
}
inline int sprint_backtrace_build_id(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, -1, 1, 1);
}

// The symbol containing `addr`: its name, with size and offset and the
// owning module's name (NULL for the kernel); NULL when none is known.
const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
			    char **modname, char *namebuf);

} // namespace zorka
