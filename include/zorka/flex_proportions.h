// Floating proportions: each source's share of recent events, with old
// events decaying by half every period.
#pragma once

#include <zorka/cpumask.h>
#include <zorka/gfp.h>
#include <zorka/percpu_counter.h>
#include <zorka/seqlock.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

// Fractions for __fprop_inc_percpu_max are in 1/1024 units.
constexpr int FPROP_FRAC_SHIFT = 10;
constexpr int FPROP_FRAC_BASE = 1 << FPROP_FRAC_SHIFT;

// Batch of the per-CPU local counters: 8 x (1 + log2 of the CPU ids).
inline s32 fprop_local_batch()
{
	return nr_cpu_ids ? 8 * (1 + (31 - __builtin_clz(nr_cpu_ids))) : 0;
}
#define PROP_BATCH (::zorka::fprop_local_batch())

struct fprop_global {
	percpu_counter events;
	unsigned int period;
	seqcount_t sequence;
};

struct fprop_local_single {
	unsigned long events;
	unsigned int period;
	raw_spinlock_t lock;
};

struct fprop_local_percpu {
	percpu_counter events;
	unsigned int period;
	raw_spinlock_t lock;
};

[[nodiscard]] int fprop_global_init(fprop_global *p, gfp_t gfp);
void fprop_global_destroy(fprop_global *p);
bool fprop_new_period(fprop_global *p, int periods);

int fprop_local_init_single(fprop_local_single *pl);
void fprop_local_destroy_single(fprop_local_single *pl);
void __fprop_inc_single(fprop_global *p, fprop_local_single *pl);
void fprop_fraction_single(fprop_global *p, fprop_local_single *pl, unsigned long *numerator,
			   unsigned long *denominator);

[[nodiscard]] int fprop_local_init_percpu(fprop_local_percpu *pl, gfp_t gfp);
void fprop_local_destroy_percpu(fprop_local_percpu *pl);
void __fprop_inc_percpu(fprop_global *p, fprop_local_percpu *pl);
void __fprop_inc_percpu_max(fprop_global *p, fprop_local_percpu *pl, int max_frac);
void fprop_fraction_percpu(fprop_global *p, fprop_local_percpu *pl, unsigned long *numerator,
			   unsigned long *denominator);

// With interrupts disabled around the increment.
inline void fprop_inc_single(fprop_global *p, fprop_local_single *pl)
{
	unsigned long flags = arch_local_irq_save();
	__fprop_inc_single(p, pl);
	arch_local_irq_restore(flags);
}

inline void fprop_inc_percpu(fprop_global *p, fprop_local_percpu *pl)
{
	unsigned long flags = arch_local_irq_save();
	__fprop_inc_percpu(p, pl);
	arch_local_irq_restore(flags);
}

} // namespace zorka
