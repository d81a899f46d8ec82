// CPU capabilities as seen by code.
//
// First form: no feature registers are read yet, so no capability is set and
// every alternative keeps its original instructions.
#pragma once

#include <asm/cpucaps.h>

namespace zorka {

inline bool cpus_have_cap(unsigned int num)
{
	(void)num;
	return false;
}

inline bool cpus_have_const_cap(unsigned int num)
{
	return cpus_have_cap(num);
}

} // namespace zorka
