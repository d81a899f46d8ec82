// Where the image's sections lie, for code that must tell its own
// read-only data from other memory.
#pragma once

#include <zorka/types.h>

extern "C" {
extern char __start_rodata[], __end_rodata[];
}

namespace zorka {

#ifdef ZORKA_HOST
// The test platform knows the host program's read-only data.
bool is_kernel_rodata(unsigned long addr);
#else
inline bool is_kernel_rodata(unsigned long addr)
{
	return addr >= (unsigned long)__start_rodata && addr < (unsigned long)__end_rodata;
}
#endif

} // namespace zorka
