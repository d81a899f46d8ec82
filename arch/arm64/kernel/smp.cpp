// CPU enumeration from the device tree and the boot CPU's per-CPU state.
#include <asm/alternative.h>
#include <asm/cpu_ops.h>
#include <asm/smp.h>
#include <asm/smp_plat.h>
#include <zorka/cpumask.h>
#include <zorka/of.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>

#ifndef ZORKA_HOST
#include <asm/sysreg.h>
#endif

namespace zorka {

namespace {

// The "reg" of a CPU node: its MPIDR affinity, or INVALID_HWID.
u64 of_get_cpu_mpidr(device_node *dn)
{
	int len;
	const __be32 *cell = (const __be32 *)of_get_property(dn, "reg", &len);
	int ac = of_n_addr_cells(dn);
	if (!cell || ac <= 0 || len < 4 * ac) {
		pr_err("%pOF: missing reg property\n", dn);
		return INVALID_HWID;
	}
	u64 hwid = of_read_number(cell, ac);
	if (hwid & ~MPIDR_HWID_BITMASK) {
		pr_err("%pOF: invalid reg property\n", dn);
		return INVALID_HWID;
	}
	return hwid;
}

// Whether an earlier logical CPU already has this hardware id.
bool is_mpidr_duplicate(unsigned int cpu, u64 hwid)
{
	for (unsigned int i = 1; i < cpu && i < NR_CPUS; i++)
		if (cpu_logical_map(i) == hwid)
			return true;
	return false;
}

} // namespace

#ifndef ZORKA_HOST
void smp_setup_processor_id()
{
	u64 mpidr = read_sysreg(mpidr_el1) & MPIDR_HWID_BITMASK;
	set_cpu_logical_map(0, mpidr);
	// Nothing is per-CPU yet: the static section serves the boot CPU.
	set_my_cpu_offset(0);
	pr_info("Booting Zorka on physical CPU 0x%010lx [0x%08lx]\n", (unsigned long)mpidr,
		(unsigned long)read_sysreg(midr_el1));
}
#endif

void smp_init_cpus()
{
	unsigned int cpu_count = 1;
	bool bootcpu_valid = false;

	for (device_node *dn = of_get_next_cpu_node(nullptr); dn; dn = of_get_next_cpu_node(dn)) {
		u64 hwid = of_get_cpu_mpidr(dn);
		if (hwid == INVALID_HWID)
			continue;
		if (is_mpidr_duplicate(cpu_count, hwid)) {
			pr_err("%pOF: duplicate cpu reg properties in the DT\n", dn);
			continue;
		}
		if (hwid == cpu_logical_map(0)) {
			if (bootcpu_valid) {
				pr_err("%pOF: duplicate boot cpu reg property in DT\n", dn);
				continue;
			}
			bootcpu_valid = true;
			continue;
		}
		// "nr_cpus" may have lowered the bound below the build's.
		if (cpu_count < nr_cpu_ids)
			set_cpu_logical_map(cpu_count, hwid);
		cpu_count++;
	}

	if (cpu_count > nr_cpu_ids)
		pr_warn("Number of cores (%d) exceeds configured maximum of %u - clipping\n",
			cpu_count, nr_cpu_ids);

	if (!bootcpu_valid) {
		pr_err("missing boot CPU MPIDR, not enabling secondaries\n");
		return;
	}

	for (unsigned int i = 1; i < nr_cpu_ids; i++) {
		if (cpu_logical_map(i) == INVALID_HWID)
			continue;
		if (init_cpu_ops((int)i))
			continue;
		const cpu_operations *ops = get_cpu_ops((int)i);
		if (ops->cpu_init && ops->cpu_init(i))
			continue;
		set_cpu_possible(i, true);
	}
}

void setup_nr_cpu_ids()
{
	nr_cpu_ids = cpumask_last(cpu_possible_mask) + 1;
}

void smp_prepare_boot_cpu()
{
#ifndef ZORKA_HOST
	set_my_cpu_offset(per_cpu_offset(smp_processor_id()));
	// The boot-scope capabilities are known: patch their sites before
	// anything else can run them.
	apply_boot_alternatives();
#endif
}

} // namespace zorka
