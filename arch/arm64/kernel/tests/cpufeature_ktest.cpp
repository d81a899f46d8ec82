// Capabilities and records against the real ID registers of the CPU QEMU
// models (run on -cpu max and on older cores).
#include <asm/cpu.h>
#include <asm/cpufeature.h>
#include <asm/hwcap.h>
#include <asm/io.h>
#include <zorka/cacheinfo.h>
#include <zorka/ktest.h>
#include <zorka/string.h>

using namespace zorka;

namespace {

u64 field(u64 reg, int shift)
{
	return (reg >> shift) & 0xf;
}

} // namespace

KTEST(cpufeature, capabilities_follow_the_id_registers)
{
	u64 isar0 = read_sysreg(id_aa64isar0_el1);
	u64 mmfr1 = read_sysreg(id_aa64mmfr1_el1);
	u64 pfr0 = read_sysreg(id_aa64pfr0_el1);
	u64 pfr1 = read_sysreg(s3_0_c0_c4_1);
	u64 mmfr2 = read_sysreg(s3_0_c0_c7_2);

	KT_EXPECT_EQ(cpus_have_cap(ARM64_HAS_LSE_ATOMICS), field(isar0, ID_AA64ISAR0_ATOMIC_SHIFT) >= 2);
	KT_EXPECT_EQ(cpus_have_cap(ARM64_HAS_CRC32), field(isar0, ID_AA64ISAR0_CRC32_SHIFT) >= 1);
	KT_EXPECT_EQ(cpus_have_cap(ARM64_HAS_RNG), field(isar0, ID_AA64ISAR0_RNDR_SHIFT) >= 1);
	KT_EXPECT_EQ(cpus_have_cap(ARM64_HAS_PAN), field(mmfr1, ID_AA64MMFR1_PAN_SHIFT) >= 1);
	KT_EXPECT_EQ(cpus_have_cap(ARM64_SVE), field(pfr0, ID_AA64PFR0_SVE_SHIFT) >= 1);
	KT_EXPECT_EQ(cpus_have_cap(ARM64_HAS_32BIT_EL0), field(pfr0, ID_AA64PFR0_EL0_SHIFT) == 2);
	KT_EXPECT_EQ(cpus_have_cap(ARM64_BTI), field(pfr1, ID_AA64PFR1_BT_SHIFT) >= 1);
	KT_EXPECT_EQ(cpus_have_cap(ARM64_MTE), field(pfr1, ID_AA64PFR1_MTE_SHIFT) >= 2);
	KT_EXPECT_EQ(cpus_have_cap(ARM64_HAS_E0PD), field(mmfr2, ID_AA64MMFR2_E0PD_SHIFT) >= 1);
	// The GIC is v3 on this machine: its system registers must be usable.
	KT_EXPECT_TRUE(cpus_have_cap(ARM64_HAS_SYSREG_GIC_CPUIF));
	// Every model QEMU offers is on the Meltdown-safe list or has CSV3.
	KT_EXPECT_FALSE(cpus_have_cap(ARM64_UNMAP_KERNEL_AT_EL0));
	KT_EXPECT_TRUE(system_capabilities_finalized());
}

KTEST(cpufeature, enabled_features_are_switched_on)
{
	u64 sctlr = read_sysreg(sctlr_el1);
	if (cpus_have_cap(ARM64_HAS_PAN)) {
		KT_EXPECT_EQ(sctlr & SCTLR_EL1_SPAN, 0UL);
		KT_EXPECT_EQ(read_sysreg(s3_0_c4_c2_3) & PSTATE_PAN, (u64)PSTATE_PAN);
	}
	if (cpus_have_cap(ARM64_HAS_E0PD))
		KT_EXPECT_NE(read_sysreg(tcr_el1) & TCR_E0PD1, 0UL);
	if (cpus_have_cap(ARM64_BTI))
		KT_EXPECT_NE(sctlr & SCTLR_EL1_BT0, 0UL);
}

KTEST(cpufeature, sanitised_values_are_the_boot_cpu_values)
{
	// One CPU: sanitising changes nothing inside the described fields but
	// what the command-line overrides set (the built-in line's
	// "kvm-arm.mode=protected" clears VH).
	u64 isar0 = read_sysreg(id_aa64isar0_el1);
	KT_EXPECT_EQ(read_sanitised_ftr_reg(SYS_ID_AA64ISAR0_EL1), isar0 & ~0xf00000fUL);
	u64 mmfr1 = read_sysreg(id_aa64mmfr1_el1);
	mmfr1 = (mmfr1 & ~id_aa64mmfr1_override.mask) |
		(id_aa64mmfr1_override.val & id_aa64mmfr1_override.mask);
	KT_EXPECT_EQ(read_sanitised_ftr_reg(SYS_ID_AA64MMFR1_EL1), mmfr1 & 0xf0ffffffffffUL);
	KT_EXPECT_EQ(read_sanitised_ftr_reg(SYS_CNTFRQ_EL0), read_sysreg(cntfrq_el0) & 0xffffffffUL);
	KT_EXPECT_EQ(cpu_data[0].reg_midr, read_sysreg(midr_el1) & 0xffffffffUL);
	KT_EXPECT_EQ(boot_cpu_record.reg_id_aa64pfr0, read_sysreg(id_aa64pfr0_el1));
	u64 ctr = read_sysreg(ctr_el0);
	KT_EXPECT_EQ(cpu_data[0].reg_ctr | (1UL << CTR_IDC_SHIFT), ctr | (1UL << CTR_IDC_SHIFT));
}

KTEST(cpufeature, hwcaps_and_user_view)
{
	KT_EXPECT_EQ(cpu_have_feature(KERNEL_HWCAP_ATOMICS), cpus_have_cap(ARM64_HAS_LSE_ATOMICS));
	KT_EXPECT_EQ(cpu_have_feature(KERNEL_HWCAP_CRC32), cpus_have_cap(ARM64_HAS_CRC32));
	KT_EXPECT_EQ(cpu_have_feature(KERNEL_HWCAP_SVE), cpus_have_cap(ARM64_SVE));
	KT_EXPECT_TRUE(cpu_have_feature(KERNEL_HWCAP_CPUID));

	u64 v = 0;
	KT_EXPECT_EQ(emulate_id_reg(SYS_ID_AA64PFR0_EL1, &v), 0);
	u64 pfr0 = read_sysreg(id_aa64pfr0_el1);
	KT_EXPECT_EQ(field(v, ID_AA64PFR0_FP_SHIFT), field(pfr0, ID_AA64PFR0_FP_SHIFT));
	KT_EXPECT_EQ(field(v, ID_AA64PFR0_EL0_SHIFT), 1UL);	// hidden: safe value
	KT_EXPECT_EQ(field(v, ID_AA64PFR0_GIC_SHIFT), 0UL);
}

KTEST(cpufeature, cache_levels_follow_clidr)
{
	u64 clidr = read_sysreg(clidr_el1);
	KT_EXPECT_EQ(init_cache_level(0), 0);
	cpu_cacheinfo *ci = get_cpu_cacheinfo(0);
	unsigned levels = 0;
	while (levels < 7 && ((clidr >> (3 * levels)) & 7))
		levels++;
	KT_EXPECT_EQ(ci->num_levels, levels);
	KT_EXPECT_GE(ci->num_leaves, ci->num_levels);
	int line = cache_line_size();
	KT_EXPECT_TRUE(line >= 16 && line <= 2048 && !(line & (line - 1)));
}

KTEST(cpufeature, io_block_routines_on_normal_memory)
{
	alignas(16) static u8 buf[40];
	memset(buf, 0, sizeof(buf));
	__memset_io(buf + 3, 0xa5, 21);
	for (int i = 0; i < 40; i++)
		KT_EXPECT_EQ(buf[i], (i >= 3 && i < 24) ? 0xa5 : 0);
	writel(0x12345678, buf + 32);
	KT_EXPECT_EQ(readl(buf + 32), 0x12345678u);
	KT_EXPECT_EQ(readb(buf + 32), 0x78);
}
