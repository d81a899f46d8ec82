// Housekeeping: which CPUs may carry each kind of kernel background work.
// "isolcpus=" (and "nohz_full=", which this build refuses) take CPUs out.
#pragma once

#include <zorka/cpumask.h>
#include <zorka/types.h>

namespace zorka {

enum hk_flags : unsigned int {
	HK_FLAG_TIMER = 0x001,
	HK_FLAG_RCU = 0x002,
	HK_FLAG_MISC = 0x004,
	HK_FLAG_SCHED = 0x008,
	HK_FLAG_TICK = 0x010,
	HK_FLAG_DOMAIN = 0x020,
	HK_FLAG_WQ = 0x040,
	HK_FLAG_MANAGED_IRQ = 0x080,
	HK_FLAG_KTHREAD = 0x100,
};

const cpumask *housekeeping_cpumask(unsigned int kinds);
bool housekeeping_test_cpu(int cpu, unsigned int kinds);
int housekeeping_any_cpu(unsigned int kinds);
bool housekeeping_enabled(unsigned int kinds);
// From scheduler set-up, once the boot parameters are parsed.
void housekeeping_init();

// The boot-parameter handlers: 1 handled, 0 rejected.
int housekeeping_nohz_full_setup(char *str);
int housekeeping_isolcpus_setup(char *str);

// Forget the parameters (host tests start afresh).
void housekeeping_reset_for_test();

} // namespace zorka
