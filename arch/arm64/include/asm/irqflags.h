// Masking of interrupts on the local CPU (DAIF).
#pragma once

#include <zorka/types.h>

namespace zorka {

#ifdef ZORKA_HOST
// Host tests have no interrupts to mask.
inline unsigned long arch_local_irq_save() { return 0; }
inline void arch_local_irq_restore(unsigned long) {}
inline void arch_local_irq_disable() {}
inline void arch_local_irq_enable() {}
inline bool arch_irqs_disabled() { return false; }
#else
inline unsigned long arch_local_save_flags()
{
	unsigned long flags;
	__asm__ __volatile__("mrs %0, daif" : "=r"(flags) : : "memory");
	return flags;
}

inline void arch_local_irq_disable()
{
	__asm__ __volatile__("msr daifset, #3" : : : "memory");
}

inline void arch_local_irq_enable()
{
	__asm__ __volatile__("msr daifclr, #3" : : : "memory");
}

inline unsigned long arch_local_irq_save()
{
	unsigned long flags = arch_local_save_flags();
	arch_local_irq_disable();
	return flags;
}

inline void arch_local_irq_restore(unsigned long flags)
{
	__asm__ __volatile__("msr daif, %0" : : "r"(flags) : "memory");
}

inline bool arch_irqs_disabled() { return arch_local_save_flags() & (1 << 7); }
#endif

} // namespace zorka

#define local_irq_save(flags) ((flags) = ::zorka::arch_local_irq_save())
#define local_irq_restore(flags) ::zorka::arch_local_irq_restore(flags)
#define local_irq_disable() ::zorka::arch_local_irq_disable()
#define local_irq_enable() ::zorka::arch_local_irq_enable()
#define irqs_disabled() ::zorka::arch_irqs_disabled()
