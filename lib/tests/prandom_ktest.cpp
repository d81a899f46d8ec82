// The pseudo-random generators in the kernel, where the core initcall has
// seeded the per-CPU states.
#include <zorka/ktest_case.h>

#include "prandom_cases.h"

KTEST(prandom, seeded_at_boot)
{
	int cpu;
	for_each_possible_cpu(cpu) {
		zorka::siprand_state s = zorka::prandom_cpu_state(cpu);
		KT_EXPECT_TRUE(s.v0 || s.v1 || s.v2 || s.v3);
	}
	KT_EXPECT_NE(zorka::prandom_u32(), zorka::prandom_u32());
}
