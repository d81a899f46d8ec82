// PSCI against QEMU's firmware: the table is filled and real calls give the
// answers the firmware documents.
#include <asm/smp_plat.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/ktest.h>
#include <zorka/psci.h>

using namespace zorka;

KTEST(psci, firmware_answers)
{
	KT_EXPECT_TRUE(psci_ops.cpu_on != nullptr);
	KT_EXPECT_TRUE(psci_ops.affinity_info != nullptr);
	KT_EXPECT_GE(psci_ops.get_version(), PSCI_VERSION(1, 0));

	u64 boot = cpu_logical_map(0);
	KT_EXPECT_EQ(psci_ops.affinity_info(boot, 0), PSCI_0_2_AFFINITY_LEVEL_ON);
	// Starting the running CPU: ALREADY_ON, an invalid request.
	KT_EXPECT_EQ(psci_ops.cpu_on(boot, 0), -EINVAL);
	// No CPU has this id.
	KT_EXPECT_EQ(psci_ops.affinity_info(0xff00fffffful, 0), PSCI_RET_INVALID_PARAMS);
	// The firmware agrees with the kernel on which CPUs run.
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		KT_EXPECT_EQ(psci_ops.affinity_info(cpu_logical_map(cpu), 0),
			     cpu_online(cpu) ? PSCI_0_2_AFFINITY_LEVEL_ON : PSCI_0_2_AFFINITY_LEVEL_OFF);
	}
}
