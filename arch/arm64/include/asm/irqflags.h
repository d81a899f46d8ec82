// Masking of interrupts on the local CPU (DAIF).
#pragma once

#include <zorka/types.h>

namespace zorka {

#ifdef ZORKA_HOST
// Host tests have no interrupts to mask, but keep the mask state per
// thread, so that code checking it sees what a CPU would.
inline constinit thread_local unsigned long __host_daif = 0;
inline unsigned long arch_local_save_flags() { return __host_daif; }
inline void arch_local_irq_disable() { __host_daif = 0xc0; }
inline void arch_local_irq_enable() { __host_daif = 0; }
inline unsigned long arch_local_irq_save()
{
	unsigned long flags = __host_daif;
	__host_daif = 0xc0;
	return flags;
}
inline void arch_local_irq_restore(unsigned long flags) { __host_daif = flags; }
inline bool arch_irqs_disabled() { return __host_daif & (1 << 7); }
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

inline bool arch_irqs_disabled_flags(unsigned long flags) { return flags & (1 << 7); }

} // namespace zorka

#define local_save_flags(flags) ((flags) = ::zorka::arch_local_save_flags())
#define irqs_disabled_flags(flags) ::zorka::arch_irqs_disabled_flags(flags)
#define local_irq_save(flags) ((flags) = ::zorka::arch_local_irq_save())
#define local_irq_restore(flags) ::zorka::arch_local_irq_restore(flags)
#define local_irq_disable() ::zorka::arch_local_irq_disable()
#define local_irq_enable() ::zorka::arch_local_irq_enable()
#define irqs_disabled() ::zorka::arch_irqs_disabled()
