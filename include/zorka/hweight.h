// Population counts in software, and the set bits of a memory area.
#pragma once

#include <zorka/types.h>

namespace zorka {

unsigned int __sw_hweight8(unsigned int w);
unsigned int __sw_hweight16(unsigned int w);
unsigned int __sw_hweight32(unsigned int w);
unsigned long __sw_hweight64(u64 w);

size_t memweight(const void *ptr, size_t bytes);

} // namespace zorka
