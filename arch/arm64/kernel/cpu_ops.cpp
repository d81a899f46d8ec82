// The CPU operations tables and the choice between them.
#include <asm/cpu_ops.h>
#include <asm/smp_plat.h>
#include <asm/smp.h>
#include <zorka/errno.h>
#include <zorka/hrtimer.h>
#include <zorka/jiffies.h>
#include <zorka/sched.h>
#include <zorka/of.h>
#include <zorka/printk.h>
#include <zorka/psci.h>
#include <zorka/string.h>

#ifndef ZORKA_HOST
#include <asm/memory.h>
#endif

namespace zorka {

constinit u64 spin_release_addr[NR_CPUS] = {};

namespace {

constinit const cpu_operations *cpu_method_table[NR_CPUS] = {};

// The spin-table method can find its release address; starting a CPU
// through it needs the holding pen, which this port does not carry
// (QEMU's virt machine starts CPUs through PSCI).
int smp_spin_table_cpu_init(unsigned int cpu)
{
	device_node *dn = of_get_cpu_node((int)cpu, nullptr);
	if (!dn)
		return -ENODEV;
	int len;
	const __be32 *prop = (const __be32 *)of_get_property(dn, "cpu-release-addr", &len);
	of_node_put(dn);
	if (!prop || len < 8) {
		pr_err("CPU %d: missing or invalid cpu-release-addr property\n", cpu);
		return -1;
	}
	spin_release_addr[cpu] = of_read_number(prop, 2);
	return 0;
}

int cpu_psci_cpu_init(unsigned int cpu)
{
	return 0;
}

int cpu_psci_cpu_prepare(unsigned int cpu)
{
	if (!psci_cpu_on_supported()) {
		pr_err("psci: no cpu_on method, not booting CPU%d\n", cpu);
		return -ENODEV;
	}
	return 0;
}

int cpu_psci_cpu_boot(unsigned int cpu)
{
	int err = -EOPNOTSUPP;
#ifndef ZORKA_HOST
	err = psci_ops.cpu_on(cpu_logical_map(cpu), __pa_symbol(secondary_entry_point));
#endif
	if (err)
		pr_err("psci: failed to boot CPU%d (%d)\n", cpu, err);
	return err;
}

bool cpu_psci_cpu_can_disable(unsigned int cpu)
{
	// The trusted OS lives on its CPU for good.
	return !psci_tos_resident_on((int)cpu);
}

int cpu_psci_cpu_disable(unsigned int cpu)
{
	if (!psci_ops.cpu_off)
		return -EOPNOTSUPP;
	if (psci_tos_resident_on((int)cpu))
		return -EPERM;
	return 0;
}

void cpu_psci_cpu_die(unsigned int cpu)
{
	// Power down: the CPU loses its context and comes back through CPU_ON.
	constexpr u32 state = 1u << PSCI_0_2_POWER_STATE_TYPE_SHIFT;
	int ret = psci_ops.cpu_off(state);
	pr_crit("unable to power off CPU%u (%d)\n", cpu, ret);
}

int cpu_psci_cpu_kill(unsigned int cpu)
{
	if (!psci_ops.affinity_info)
		return 0;
	// The dying CPU reported itself dead before its CPU_OFF: poll for up
	// to 100 ms until the firmware agrees.
	int err = 0;
	for (unsigned long start = get_jiffies(); time_before(get_jiffies(), start + msecs_to_jiffies(100));) {
		err = psci_ops.affinity_info(cpu_logical_map(cpu), 0);
		if (err == PSCI_0_2_AFFINITY_LEVEL_OFF) {
			pr_info("psci: CPU%d killed (polled %d ms)\n", cpu,
				jiffies_to_msecs(get_jiffies() - start));
			return 0;
		}
#ifndef ZORKA_HOST
		usleep_range_state(100, 1000, TASK_UNINTERRUPTIBLE);
#endif
	}
	pr_warn("psci: CPU%d may not have shut down cleanly (AFFINITY_INFO reports %d)\n", cpu, err);
	return -ETIMEDOUT;
}

const cpu_operations *const supported_cpu_ops[] = {&smp_spin_table_ops, &cpu_psci_ops};

} // namespace

constinit const cpu_operations smp_spin_table_ops = {
	.name = "spin-table",
	.cpu_init = smp_spin_table_cpu_init,
	.cpu_prepare = nullptr,
	.cpu_boot = nullptr,
	.cpu_postboot = nullptr,
	.cpu_can_disable = nullptr,
	.cpu_disable = nullptr,
	.cpu_die = nullptr,
	.cpu_kill = nullptr,
	.cpu_init_idle = nullptr,
	.cpu_suspend = nullptr,
};

constinit const cpu_operations cpu_psci_ops = {
	.name = "psci",
	.cpu_init = cpu_psci_cpu_init,
	.cpu_prepare = cpu_psci_cpu_prepare,
	.cpu_boot = cpu_psci_cpu_boot,
	.cpu_postboot = nullptr,
	.cpu_can_disable = cpu_psci_cpu_can_disable,
	.cpu_disable = cpu_psci_cpu_disable,
	.cpu_die = cpu_psci_cpu_die,
	.cpu_kill = cpu_psci_cpu_kill,
	.cpu_init_idle = nullptr,
	.cpu_suspend = nullptr,
};

int init_cpu_ops(int cpu)
{
	device_node *dn = of_get_cpu_node(cpu, nullptr);
	if (!dn) {
		if (!cpu) {
			pr_err("Failed to find device node for boot cpu\n");
			return -ENODEV;
		}
		return -ENODEV;
	}
	const char *method = (const char *)of_get_property(dn, "enable-method", nullptr);
	if (!method) {
		if (cpu != 0)
			pr_err("%pOF: missing enable-method property\n", dn);
		of_node_put(dn);
		return -ENODEV;
	}
	of_node_put(dn);
	for (const cpu_operations *ops : supported_cpu_ops) {
		if (!strcmp(method, ops->name)) {
			cpu_method_table[cpu] = ops;
			return 0;
		}
	}
	pr_warn("Unsupported enable-method: %s\n", method);
	return -EOPNOTSUPP;
}

const cpu_operations *get_cpu_ops(int cpu)
{
	return cpu_method_table[cpu];
}

} // namespace zorka
