// The live tree the boot unflattened from QEMU's own device tree.
#include <asm/smp_plat.h>
#include <zorka/ktest.h>
#include <zorka/memblock.h>
#include <zorka/of.h>
#include <zorka/of_address.h>
#include <zorka/of_fdt.h>
#include <zorka/psci.h>
#include <zorka/string.h>

using namespace zorka;

KTEST(of_live_tree, memory_node_matches_the_boot_memory)
{
	device_node *mem = of_find_node_by_type(nullptr, "memory");
	KT_EXPECT_TRUE(mem != nullptr);
	if (!mem)
		return;
	KT_EXPECT_STREQ(mem->full_name, "memory@40000000");
	u64 reg[2];
	KT_EXPECT_EQ(of_property_read_u64_array(mem, "reg", reg, 2), 0);
	KT_EXPECT_EQ(reg[0], 0x40000000ULL);
	// The early scan added the same range to the boot memory.
	KT_EXPECT_EQ(memblock.memory.cnt, 1UL);
	KT_EXPECT_EQ(memblock.memory.regions[0].base, reg[0]);
	KT_EXPECT_EQ(memblock.memory.regions[0].size, reg[1]);
	KT_EXPECT_EQ(of_root_addr_cells, 2);
	KT_EXPECT_EQ(of_root_size_cells, 2);
}

KTEST(of_live_tree, psci_method_is_the_conduit_in_use)
{
	device_node *psci = of_find_node_by_path("/psci");
	KT_EXPECT_TRUE(psci != nullptr);
	const char *method = nullptr;
	KT_EXPECT_EQ(of_property_read_string(psci, "method", &method), 0);
	if (!method)
		return;
	// The conduit named there works: a call through it is answered.
	KT_EXPECT_EQ(psci_ops.affinity_info(cpu_logical_map(0), 0), PSCI_0_2_AFFINITY_LEVEL_ON);
	KT_EXPECT_TRUE(of_device_is_compatible(psci, "arm,psci-0.2") != 0);
	KT_EXPECT_TRUE(of_device_is_compatible(psci, "arm,psci-1.0") >
		       of_device_is_compatible(psci, "arm,psci"));
}

KTEST(of_live_tree, pl011_registers_and_stdout)
{
	device_node *uart = of_find_compatible_node(nullptr, nullptr, "arm,pl011");
	KT_EXPECT_TRUE(uart != nullptr);
	resource r;
	KT_EXPECT_EQ(of_address_to_resource(uart, 0, &r), 0);
	KT_EXPECT_EQ(r.start, 0x09000000ULL);
	KT_EXPECT_EQ(resource_size(&r), 0x1000ULL);
	KT_EXPECT_PTR_EQ(of_stdout_node, uart);
	KT_EXPECT_PTR_EQ(of_find_node_by_path("/pl011@9000000"), uart);
}

KTEST(of_live_tree, gic_is_the_root_interrupt_parent)
{
	u32 ph = 0;
	KT_EXPECT_EQ(of_property_read_u32(of_root, "interrupt-parent", &ph), 0);
	device_node *gic = of_find_node_by_phandle(ph);
	KT_EXPECT_TRUE(gic != nullptr);
	KT_EXPECT_EQ(of_device_is_compatible(gic, "arm,gic-v3"), 0x3fffffff);
	KT_EXPECT_TRUE(of_property_read_bool(gic, "interrupt-controller"));
	KT_EXPECT_PTR_EQ(of_phandle_cache[of_phandle_cache_hash(ph)], gic);
	resource dist;
	KT_EXPECT_EQ(of_address_to_resource(gic, 0, &dist), 0);
	KT_EXPECT_EQ(dist.start, 0x08000000ULL);

	// The UART's clock is a phandle list entry with no argument cells.
	device_node *uart = of_find_compatible_node(nullptr, nullptr, "arm,pl011");
	of_phandle_args args;
	KT_EXPECT_EQ(of_parse_phandle_with_args(uart, "clocks", "#clock-cells", 0, &args), 0);
	KT_EXPECT_EQ(args.args_count, 0);
	KT_EXPECT_TRUE(of_device_is_compatible(args.np, "fixed-clock") != 0);
}

KTEST(of_live_tree, chosen_and_cpus)
{
	KT_EXPECT_TRUE(of_chosen_node != nullptr);
	const char *bootargs = nullptr;
	KT_EXPECT_EQ(of_property_read_string(of_chosen_node, "bootargs", &bootargs), 0);
	KT_EXPECT_TRUE(bootargs && strstr(bootargs, "ktest="));
	int cpus = 0;
	for (device_node *cpu = of_get_next_cpu_node(nullptr); cpu; cpu = of_get_next_cpu_node(cpu))
		cpus++;
	KT_EXPECT_GE(cpus, 1);
	KT_EXPECT_PTR_EQ(of_get_cpu_node(0, nullptr), of_get_next_cpu_node(nullptr));
}
