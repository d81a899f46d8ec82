// The CPU operations tables and the choice between them.
#include <asm/cpu_ops.h>
#include <asm/smp_plat.h>
#include <zorka/errno.h>
#include <zorka/of.h>
#include <zorka/printk.h>
#include <zorka/psci.h>
#include <zorka/string.h>

namespace zorka {

constinit u64 spin_release_addr[NR_CPUS] = {};

namespace {

constinit const cpu_operations *cpu_method_table[NR_CPUS] = {};

// Secondary start-up itself (the holding pen, CPU_ON with the entry point)
// comes with SMP bring-up: the tables carry what enumeration needs.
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
	.cpu_boot = nullptr,
	.cpu_postboot = nullptr,
	.cpu_can_disable = nullptr,
	.cpu_disable = nullptr,
	.cpu_die = nullptr,
	.cpu_kill = nullptr,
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
