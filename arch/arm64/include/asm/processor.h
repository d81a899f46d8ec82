// Processor hints.
#pragma once

namespace zorka {

// Spin-wait hint.
inline void cpu_relax()
{
#ifdef ZORKA_HOST
	__builtin_ia32_pause();
#else
	__asm__ __volatile__("yield" ::: "memory");
#endif
}

} // namespace zorka
