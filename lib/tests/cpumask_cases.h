// CPU mask searches on fixed masks, shared by the host test and the
// in-kernel suite.
#include <zorka/cpumask.h>
#include <zorka/ktest_case.h>

namespace cpumask_cases {

using namespace zorka;

inline cpumask mask_of(unsigned long bits)
{
	cpumask m;
	m.bits[0] = bits;
	return m;
}

KCASE(cpumask, next_and_bounds)
{
	cpumask m = mask_of(BIT(3) | BIT(9) | BIT(31));
	KEXPECT_EQ(cpumask_next(-1, &m), 3u);
	KEXPECT_EQ(cpumask_next(3, &m), 9u);
	KEXPECT_EQ(cpumask_next(31, &m), 32u);
	KEXPECT_EQ(cpumask_next(9, &m), 31u);
	cpumask o = mask_of(BIT(9) | BIT(20) | BIT(31));
	KEXPECT_EQ(cpumask_next_and(-1, &m, &o), 9u);
	KEXPECT_EQ(cpumask_next_and(9, &m, &o), 31u);
	KEXPECT_EQ(cpumask_next_and(31, &m, &o), 32u);
}

KCASE(cpumask, next_wrap_visits_each_once)
{
	cpumask m = mask_of(BIT(2) | BIT(5) | BIT(7));
	int seen[8], n = 0, cpu;
	for_each_cpu_wrap(cpu, &m, 5) {
		if (n < 8)
			seen[n] = cpu;
		n++;
	}
	KEXPECT_EQ(n, 3);
	KEXPECT_EQ(seen[0], 5);
	KEXPECT_EQ(seen[1], 7);
	KEXPECT_EQ(seen[2], 2);
	KEXPECT_EQ(cpumask_next_wrap(2, &m, 5, true), 32);

	// A start that is not in the mask begins at the next set CPU.
	n = 0;
	for_each_cpu_wrap(cpu, &m, 6) {
		if (n < 8)
			seen[n] = cpu;
		n++;
	}
	KEXPECT_EQ(n, 3);
	KEXPECT_EQ(seen[0], 7);
	KEXPECT_EQ(seen[2], 5);

	cpumask empty = mask_of(0);
	KEXPECT_EQ(cpumask_next_wrap(4, &empty, 5, false), 32);
}

KCASE(cpumask, any_but)
{
	cpumask only3 = mask_of(BIT(3));
	KEXPECT_GE(cpumask_any_but(&only3, 3), nr_cpu_ids);
	KEXPECT_EQ(cpumask_any_but(&only3, 4), 3u);
	cpumask two = mask_of(BIT(3) | BIT(4));
	KEXPECT_EQ(cpumask_any_but(&two, 3), 4u);
}

KCASE(cpumask, distribute_rotates)
{
	cpumask zero = mask_of(BIT(0));
	KEXPECT_EQ(cpumask_any_distribute(&zero), 0u); // rotation now starts above 0
	cpumask m = mask_of(BIT(0) | BIT(1));
	KEXPECT_EQ(cpumask_any_distribute(&m), 1u);
	KEXPECT_EQ(cpumask_any_distribute(&m), 0u);
	KEXPECT_EQ(cpumask_any_distribute(&m), 1u);

	// The two-mask form shares the rotation.
	// CPUs below 4: in the kernel nr_cpu_ids is the possible count (-smp 4).
	cpumask a = mask_of(BIT(1) | BIT(2) | BIT(3)), b = mask_of(BIT(2) | BIT(3));
	KEXPECT_EQ(cpumask_any_and_distribute(&a, &b), 2u);
	KEXPECT_EQ(cpumask_any_and_distribute(&a, &b), 3u);
	KEXPECT_EQ(cpumask_any_distribute(&m), 0u);

	cpumask empty = mask_of(0);
	KEXPECT_GE(cpumask_any_distribute(&empty), nr_cpu_ids);
	KEXPECT_EQ(cpumask_any_distribute(&m), 1u); // an empty pick leaves the rotation alone
}

KCASE(cpumask, local_spread_picks_the_ith_online_cpu)
{
	unsigned int online = num_online_cpus();
	KEXPECT_GE(online, 1u);
	for (unsigned int i = 0; i < 3 * online; i++) {
		unsigned int want = cpumask_first(cpu_online_mask);
		for (unsigned int k = 0; k < i % online; k++)
			want = cpumask_next((int)want, cpu_online_mask);
		KEXPECT_EQ(cpumask_local_spread(i, -1), want);
		KEXPECT_EQ(cpumask_local_spread(i, 0), want);
	}
}

} // namespace cpumask_cases
