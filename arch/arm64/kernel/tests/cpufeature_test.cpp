// Feature-register sanitising, capability detection, CPU records and cache
// levels on synthetic CPUs: the register access is a fake register file.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host_test.h"

#include <asm/cpu.h>
#include <asm/cpufeature.h>
#include <asm/hwcap.h>
#include <asm/io.h>
#include <zorka/cacheinfo.h>
#include <zorka/errno.h>
#include <zorka/panic.h>

using namespace zorka;

namespace {

std::map<u32, u64> regs;		// this CPU's registers
unsigned sve_vl_bytes = 32;
int fw_cache_level = 0;
bool sre_locked;		// a higher level keeps ICC_SRE_EL1.SRE at 0

} // namespace

namespace zorka {

u64 __read_sysreg_by_encoding(u32 sys_id)
{
	auto it = regs.find(sys_id);
	return it == regs.end() ? 0 : it->second;
}

void __write_sysreg_by_encoding(u32 sys_id, u64 val)
{
	if (sys_id == SYS_ICC_SRE_EL1 && sre_locked)
		return;
	regs[sys_id] = val;
}

unsigned int sve_get_vl()
{
	return sve_vl_bytes;
}

int of_find_last_cache_level(unsigned int)
{
	return fw_cache_level;
}

} // namespace zorka

namespace {

constexpr u64 fld(u64 v, int shift)
{
	return v << shift;
}

// A v8.0 CPU of the Cortex-A53 kind: AArch32 at EL0/EL1, AES/SHA/CRC32,
// VIPT I-cache, no PAN, LSE, SVE or BTI.
std::map<u32, u64> v80_cpu()
{
	return {
		{SYS_MIDR_EL1, 0x410fd034},
		{SYS_CTR_EL0, 0x84448004},
		{SYS_CLIDR_EL1, 0x0a200023},
		{SYS_DCZID_EL0, 0x4},
		{SYS_CNTFRQ_EL0, 62500000},
		{SYS_ID_AA64PFR0_EL1, 0x2222},
		{SYS_ID_AA64ISAR0_EL1, 0x11120},
		{SYS_ID_AA64MMFR0_EL1, 0x1122},
		{SYS_ID_AA64DFR0_EL1, 0x10305106},
		{SYS_ID_ISAR5_EL1, 0x11121},
		{SYS_MVFR0_EL1, 0x10110222},
		{SYS_MVFR1_EL1, 0x12111111},
		{SYS_ID_PFR0_EL1, 0x131},
		{SYS_CurrentEL, CurrentEL_EL1},
	};
}

// A recent CPU: the v8.0 one plus GIC system registers, LSE, PAN, CRC32,
// BTI, E0PD, SVE, CSV3 and a PIPT I-cache with IDC.
std::map<u32, u64> recent_cpu()
{
	auto r = v80_cpu();
	r[SYS_MIDR_EL1] = 0x000f0510;
	r[SYS_CTR_EL0] = 0x9444c004;
	r[SYS_ID_AA64PFR0_EL1] = 0x2222 | fld(1, ID_AA64PFR0_GIC_SHIFT) |
		fld(1, ID_AA64PFR0_SVE_SHIFT) | fld(1, ID_AA64PFR0_CSV3_SHIFT);
	r[SYS_ID_AA64PFR1_EL1] = fld(1, ID_AA64PFR1_BT_SHIFT);
	r[SYS_ID_AA64ISAR0_EL1] |= fld(2, ID_AA64ISAR0_ATOMIC_SHIFT);
	r[SYS_ID_AA64MMFR1_EL1] = fld(1, ID_AA64MMFR1_PAN_SHIFT);
	r[SYS_ID_AA64MMFR2_EL1] = fld(1, ID_AA64MMFR2_E0PD_SHIFT);
	r[SYS_ICC_SRE_EL1] = ICC_SRE_EL1_SRE;
	return r;
}

class CpuFeature : public ::testing::Test {
protected:
	void SetUp() override
	{
		reset_cpu_features_for_test();
		regs.clear();
		sve_vl_bytes = 32;
		fw_cache_level = 0;
		sre_locked = false;
		coherency_max_size = 0;
		tainted_mask = 0;
		__icache_flags = 0;
		zorka_test::klog_clear();
	}

	// Boot CPU up to finalisation, as the start-up does it.
	void boot(const std::map<u32, u64> &cpu)
	{
		regs = cpu;
		cpuinfo_store_boot_cpu();
		setup_cpu_features();
	}

	static bool logged(const std::string &s)
	{
		return zorka_test::klog().find(s) != std::string::npos;
	}
};

const arm64_ftr_bits *field_of(u32 sys_id, int shift)
{
	for (const arm64_ftr_bits *f = get_arm64_ftr_reg(sys_id)->ftr_bits; f->width; f++)
		if (f->shift == shift)
			return f;
	return nullptr;
}

// ---- Sanitising ----

struct narrow_case {
	const char *what;
	u32 reg;
	int shift;
	u64 boot, other;	// field values
	u64 expect;		// sanitised field value
	bool reported;		// the strict-mismatch warning
};

const narrow_case narrow_cases[] = {
	{"lower-safe field takes the lower", SYS_ID_AA64ISAR0_EL1, ID_AA64ISAR0_ATOMIC_SHIFT, 2, 0, 0, true},
	{"lower-safe field keeps on a higher", SYS_ID_AA64ISAR0_EL1, ID_AA64ISAR0_ATOMIC_SHIFT, 0, 2, 0, true},
	{"loose field narrows silently", SYS_ID_AA64PFR0_EL1, ID_AA64PFR0_CSV3_SHIFT, 1, 0, 0, false},
	{"signed field: -1 is below 0", SYS_ID_AA64PFR0_EL1, ID_AA64PFR0_FP_SHIFT, 0, 0xf, 0xf, true},
	{"signed field: 1 is above -1", SYS_ID_AA64PFR0_EL1, ID_AA64PFR0_FP_SHIFT, 0xf, 1, 0xf, true},
	{"higher-safe field takes the higher", SYS_ID_AA64MMFR1_EL1, 24, 1, 2, 2, true},
	{"exact field falls back to its safe value", SYS_ID_AA64DFR0_EL1, 0, 8, 9, 6, true},
	{"I-cache policy differs: VIPT, unreported", SYS_CTR_EL0, CTR_L1IP_SHIFT, 3, 0, 2, false},
	{"higher-or-zero with a zero gives zero", SYS_CTR_EL0, CTR_CWG_SHIFT, 4, 0, 0, true},
	{"higher-or-zero otherwise the higher", SYS_CTR_EL0, CTR_CWG_SHIFT, 4, 5, 5, true},
	{"32-bit register, lower safe", SYS_ID_ISAR5_EL1, ID_ISAR5_AES_SHIFT, 2, 1, 1, true},
	{"the 32-bit counter frequency must match", SYS_CNTFRQ_EL0, 0, 62500000, 100000000, 0, true},
};

TEST_F(CpuFeature, secondary_values_narrow_by_field_rules)
{
	for (const auto &c : narrow_cases) {
		SCOPED_TRACE(c.what);
		reset_cpu_features_for_test();
		zorka_test::klog_clear();
		const arm64_ftr_bits *f = field_of(c.reg, c.shift);
		ASSERT_NE(f, nullptr);
		u64 boot = arm64_ftr_set_value(f, 0, c.boot);
		u64 other = arm64_ftr_set_value(f, 0, c.other);
		init_cpu_ftr_reg(c.reg, boot);
		EXPECT_EQ(check_update_ftr_reg(c.reg, 3, other, boot), c.reported ? 1 : 0);
		u64 got = (read_sanitised_ftr_reg(c.reg) & arm64_ftr_mask(f)) >> c.shift;
		EXPECT_EQ(got, c.expect);
		EXPECT_EQ(logged("SANITY CHECK: Unexpected variation in "), c.reported);
	}
}

TEST_F(CpuFeature, fields_outside_the_table_are_dropped)
{
	// ID_AA64ISAR0 bits 0..3 are no field: they never reach the sanitised value.
	init_cpu_ftr_reg(SYS_ID_AA64ISAR0_EL1, 0xf | fld(2, ID_AA64ISAR0_ATOMIC_SHIFT));
	EXPECT_EQ(read_sanitised_ftr_reg(SYS_ID_AA64ISAR0_EL1), fld(2, ID_AA64ISAR0_ATOMIC_SHIFT));
	// A register without fields reads as zero whatever the CPU says.
	init_cpu_ftr_reg(SYS_ID_AA64DFR1_EL1, 0x1234);
	EXPECT_EQ(read_sanitised_ftr_reg(SYS_ID_AA64DFR1_EL1), 0u);
}

TEST_F(CpuFeature, unknown_register_warns_and_reads_zero)
{
	zorka_test::expect_warnings w;
	EXPECT_EQ(read_sanitised_ftr_reg(SYS_SCTLR_EL1), 0u);
	EXPECT_EQ(w.count(), 1);
}

TEST_F(CpuFeature, strict_mismatch_taints_once_loose_one_does_not)
{
	boot(v80_cpu());
	cpuinfo_arm64 other = boot_cpu_record;
	other.reg_id_aa64pfr0 |= fld(1, ID_AA64PFR0_CSV3_SHIFT);	// loose
	update_cpu_features(1, &other, &boot_cpu_record);
	EXPECT_EQ(tainted_mask, 0u);
	EXPECT_FALSE(logged("Unsupported CPU feature variation"));

	other.reg_id_aa64isar0 = 0;					// strict: no CRC32/AES
	update_cpu_features(2, &other, &boot_cpu_record);
	update_cpu_features(3, &other, &boot_cpu_record);
	EXPECT_EQ(tainted_mask, 1UL << TAINT_CPU_OUT_OF_SPEC);
	const std::string &log = zorka_test::klog();
	EXPECT_NE(log.find("CPU features: SANITY CHECK: Unexpected variation in SYS_ID_AA64ISAR0_EL1. "
			   "Boot CPU: 0x00000000011120, CPU2: 0x00000000000000\n"),
		  std::string::npos) << log;
	size_t first = log.find("Unsupported CPU feature variation detected.");
	EXPECT_NE(first, std::string::npos);
	EXPECT_EQ(log.find("Unsupported CPU feature variation detected.", first + 1), std::string::npos);
	EXPECT_EQ(read_sanitised_ftr_reg(SYS_ID_AA64ISAR0_EL1), 0u);
}

struct override_case {
	int shift;
	u64 cpu, ovr, ovr_mask_field;	// field values; mask as 0 or 0xf
	u64 expect_field;
	const char *message;
	bool kept;			// the override survives
};

TEST_F(CpuFeature, overrides_apply_only_when_safe)
{
	constexpr int GPA = ID_AA64ISAR1_GPA_SHIFT, APA = ID_AA64ISAR1_APA_SHIFT;
	const override_case cases[] = {
		{GPA, 1, 0, 0xf, 0, "SYS_ID_AA64ISAR1_EL1[27:24]: forced to 0\n", true},
		{GPA, 0, 1, 0xf, 0, "SYS_ID_AA64ISAR1_EL1[27:24]: ignoring override to 1\n", false},
		{GPA, 1, 1, 0xf, 1, "SYS_ID_AA64ISAR1_EL1[27:24]: already set to 1\n", true},
		{GPA, 1, 1, 0, 1, "SYS_ID_AA64ISAR1_EL1[27:24]: impossible override, ignored\n", false},
		// An exact field takes nothing but its safe value.
		{APA, 1, 1, 0xf, 1, "SYS_ID_AA64ISAR1_EL1[7:4]: ignoring override to 1\n", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.message);
		reset_cpu_features_for_test();
		zorka_test::klog_clear();
		id_aa64isar1_override = {c.ovr << c.shift, c.ovr_mask_field << c.shift};
		init_cpu_ftr_reg(SYS_ID_AA64ISAR1_EL1, c.cpu << c.shift);
		EXPECT_EQ(read_sanitised_ftr_reg(SYS_ID_AA64ISAR1_EL1) >> c.shift & 0xf, c.expect_field);
		EXPECT_EQ(zorka_test::klog(), std::string("CPU features: ") + c.message);
		if (c.kept) {
			EXPECT_EQ(id_aa64isar1_override.mask, 0xfULL << c.shift);
		} else {
			EXPECT_EQ(id_aa64isar1_override.mask, 0u);
			EXPECT_EQ(id_aa64isar1_override.val, 0u);
		}
	}
}

TEST_F(CpuFeature, user_reads_see_visible_fields_and_safe_values)
{
	boot(recent_cpu());
	u64 v;
	ASSERT_EQ(emulate_id_reg(SYS_ID_AA64PFR0_EL1, &v), 0);
	// FP and ASIMD (visible) as they are, SVE visible; EL0/EL1 handling hidden
	// at their safe value 1; the GIC field hidden at 0.
	EXPECT_EQ(v, fld(1, ID_AA64PFR0_SVE_SHIFT) | 0x11);
	ASSERT_EQ(emulate_id_reg(SYS_MIDR_EL1, &v), 0);
	EXPECT_EQ(v, 0x000f0510u);
	ASSERT_EQ(emulate_id_reg(SYS_MPIDR_EL1, &v), 0);
	EXPECT_EQ(v, 0x80000000u);
	ASSERT_EQ(emulate_id_reg(sys_reg(3, 0, 0, 6, 7), &v), 0);	// unallocated ID register
	EXPECT_EQ(v, 0u);
	EXPECT_EQ(emulate_id_reg(SYS_CTR_EL0, &v), -EINVAL);		// not the ID space
	EXPECT_EQ(emulate_id_reg(SYS_ID_ISAR0_EL1, &v), -EINVAL);	// CRm 1-3: AArch32 view
}

// ---- Capabilities ----

TEST_F(CpuFeature, recent_cpu_detects_its_capabilities_and_reports_them)
{
	boot(recent_cpu());
	for (unsigned cap : {ARM64_HAS_SYSREG_GIC_CPUIF, ARM64_BTI, ARM64_HAS_LSE_ATOMICS,
			     ARM64_HAS_PAN, ARM64_HAS_E0PD, ARM64_SVE, ARM64_HAS_32BIT_EL0,
			     ARM64_HAS_CACHE_IDC, ARM64_HAS_CRC32})
		EXPECT_TRUE(cpus_have_cap(cap)) << cap;
	for (unsigned cap : {ARM64_HAS_EPAN, ARM64_MTE, ARM64_UNMAP_KERNEL_AT_EL0,
			     ARM64_HAS_VIRT_HOST_EXTN, ARM64_HAS_ADDRESS_AUTH, ARM64_HAS_NO_FPSIMD})
		EXPECT_FALSE(cpus_have_cap(cap)) << cap;

	// Boot-CPU capabilities are reported in setup_arch, before the system ones.
	const std::string &log = zorka_test::klog();
	size_t bti = log.find("CPU features: detected: Branch Target Identification\n");
	size_t gic = log.find("CPU features: detected: GIC system register CPU interface\n");
	size_t lse = log.find("CPU features: detected: LSE atomic instructions\n");
	ASSERT_NE(bti, std::string::npos) << log;
	ASSERT_NE(gic, std::string::npos);
	ASSERT_NE(lse, std::string::npos);
	EXPECT_LT(bti, lse);
	EXPECT_LT(gic, lse);
	EXPECT_TRUE(logged("CPU features: detected: Privileged Access Never\n"));
	EXPECT_TRUE(logged("CPU features: detected: 32-bit EL0 Support\n"));
	EXPECT_TRUE(logged("Detected PIPT I-cache on CPU0\n"));
	EXPECT_FALSE(logged("emulated: Privileged Access Never"));

	EXPECT_TRUE(cpu_have_feature(KERNEL_HWCAP_ATOMICS));
	EXPECT_TRUE(cpu_have_feature(KERNEL_HWCAP_BTI));
	EXPECT_TRUE(cpu_have_feature(KERNEL_HWCAP_FP));
	EXPECT_FALSE(cpu_have_feature(KERNEL_HWCAP_FPHP));
	EXPECT_TRUE(compat_elf_hwcap & COMPAT_HWCAP_NEON);
	EXPECT_TRUE(compat_elf_hwcap2 & COMPAT_HWCAP2_PMULL);
}

TEST_F(CpuFeature, enable_steps_program_the_cpu)
{
	regs = recent_cpu();
	regs[SYS_SCTLR_EL1] = SCTLR_EL1_RES1 | SCTLR_ELx_M;
	cpuinfo_store_boot_cpu();
	setup_cpu_features();
	EXPECT_EQ(regs[SYS_SCTLR_EL1] & SCTLR_EL1_SPAN, 0u);	// PAN on every entry
	EXPECT_EQ(regs[SYS_PAN], (u64)PSTATE_PAN);
	EXPECT_TRUE(regs[SYS_SCTLR_EL1] & SCTLR_EL1_BT0);
	EXPECT_TRUE(regs[SYS_TCR_EL1] & TCR_E0PD1);
	EXPECT_TRUE(regs[SYS_CPACR_EL1] & CPACR_EL1_ZEN_EL1EN);
	EXPECT_FALSE(regs[SYS_CPACR_EL1] & CPACR_EL1_FPEN_EL1EN);	// the probe restores FP traps
}

TEST_F(CpuFeature, v80_cpu_gets_the_baseline_only)
{
	boot(v80_cpu());
	EXPECT_TRUE(cpus_have_cap(ARM64_HAS_CRC32));
	EXPECT_TRUE(cpus_have_cap(ARM64_HAS_32BIT_EL1));
	for (unsigned cap : {ARM64_HAS_LSE_ATOMICS, ARM64_HAS_PAN, ARM64_BTI, ARM64_SVE,
			     ARM64_HAS_SYSREG_GIC_CPUIF, ARM64_UNMAP_KERNEL_AT_EL0})
		EXPECT_FALSE(cpus_have_cap(cap)) << cap;
	EXPECT_TRUE(logged("CPU features: emulated: Privileged Access Never (PAN) using TTBR0_EL1 switching\n"));
	EXPECT_TRUE(logged("Detected VIPT I-cache on CPU0\n"));
	EXPECT_TRUE(__icache_flags & (1UL << ICACHEF_ALIASING));
	char buf[64];
	cpu_show_meltdown(buf);
	EXPECT_STREQ(buf, "Not affected\n");	// Cortex-A53 is on the safe list
}

TEST_F(CpuFeature, gic_interface_disabled_above_is_reported_not_used)
{
	auto cpu = recent_cpu();
	cpu[SYS_ICC_SRE_EL1] = 0;
	sre_locked = true;
	boot(cpu);
	EXPECT_FALSE(cpus_have_cap(ARM64_HAS_SYSREG_GIC_CPUIF));
	EXPECT_TRUE(logged("CPU features: GIC system register CPU interface present but disabled by higher exception level\n"));
}

TEST_F(CpuFeature, unsafe_cpu_gets_isolation_unless_the_option_turns_it_off)
{
	auto unsafe = v80_cpu();
	unsafe[SYS_MIDR_EL1] = 0x410fd0c1;	// not on the safe list, no CSV3
	boot(unsafe);
	EXPECT_TRUE(cpus_have_cap(ARM64_UNMAP_KERNEL_AT_EL0));
	EXPECT_TRUE(logged("CPU features: detected: Kernel page table isolation (KPTI)\n"));
	char buf[64];
	cpu_show_meltdown(buf);
	EXPECT_STREQ(buf, "Mitigation: PTI\n");

	SetUp();
	char off[] = "0", bad[] = "maybe";
	ASSERT_EQ(parse_kpti(off), 0);
	boot(unsafe);
	EXPECT_FALSE(cpus_have_cap(ARM64_UNMAP_KERNEL_AT_EL0));
	EXPECT_TRUE(logged("CPU features: kernel page table isolation forced OFF by kpti command line option\n"));
	cpu_show_meltdown(buf);
	EXPECT_STREQ(buf, "Vulnerable\n");
	EXPECT_EQ(parse_kpti(bad), -EINVAL);
	EXPECT_EQ(parse_kpti(nullptr), -EINVAL);
}

TEST_F(CpuFeature, late_cpus_are_checked_against_the_final_set)
{
	struct {
		const char *what;
		void (*change)(std::map<u32, u64> &);
		cap_verdict expect;
		const char *message;
	} cases[] = {
		{"identical CPU", [](std::map<u32, u64> &) {}, CAP_CPU_OK, nullptr},
		{"no LSE atomics", [](std::map<u32, u64> &r) {
			r[SYS_ID_AA64ISAR0_EL1] &= ~(0xfULL << ID_AA64ISAR0_ATOMIC_SHIFT);
		 }, CAP_CPU_DIE, "CPU features: CPU4: Detected conflict for capability 21 (LSE atomic instructions), System: 1, CPU: 0\n"},
		{"no BTI", [](std::map<u32, u64> &r) { r[SYS_ID_AA64PFR1_EL1] = 0; },
		 CAP_CPU_PARK, "CPU features: CPU4: Detected conflict for capability 0 (Branch Target Identification), System: 1, CPU: 0\n"},
		{"PRFM-only CPU may join (permitted late)", [](std::map<u32, u64> &r) {
			r[SYS_MIDR_EL1] = 0x431f0a10;
		 }, CAP_CPU_OK, nullptr},
		{"extra RNG is permitted late", [](std::map<u32, u64> &r) {
			r[SYS_ID_AA64ISAR0_EL1] |= fld(1, ID_AA64ISAR0_RNDR_SHIFT);
		 }, CAP_CPU_OK, nullptr},
		{"missing hwcap", [](std::map<u32, u64> &r) {
			r[SYS_ID_AA64ISAR0_EL1] &= ~(0xfULL << ID_AA64ISAR0_SHA2_SHIFT);
		 }, CAP_CPU_DIE, "CPU features: CPU4: missing HWCAP: KERNEL_HWCAP_SHA2\n"},
	};
	auto base = recent_cpu();
	boot(base);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		zorka_test::klog_clear();
		regs = base;
		c.change(regs);
		EXPECT_EQ(check_local_cpu_capabilities(4), c.expect);
		if (c.message)
			EXPECT_TRUE(logged(c.message)) << zorka_test::klog();
	}
}

TEST_F(CpuFeature, capability_bitmap_edges)
{
	cpus_set_cap(ARM64_NCAPS);
	EXPECT_TRUE(logged("CPU features: Attempt to set an illegal CPU capability (66 >= 66)\n"));
	EXPECT_FALSE(cpus_have_cap(ARM64_NCAPS));
	cpus_set_cap(65);
	cpus_set_cap(ARM64_BTI);
	cpus_set_cap(32);
	zorka_test::klog_clear();
	dump_cpu_features();
	EXPECT_EQ(zorka_test::klog(), "CPU features: 0x2,00000001,00000001\n");
}

// ---- CPU records ----

TEST_F(CpuFeature, record_implies_idc_from_clidr)
{
	struct {
		u64 clidr;
		bool idc;
	} cases[] = {
		{0x0a200023, false},		// LoUU 1, LoC 1: cleaning needed
		{0x00200023, true},		// LoC 0
		{0x01000023, true},		// LoUU 0 and LoUIS 0
		{0x09000023, false},		// LoUU 1
	};
	for (const auto &c : cases) {
		regs = v80_cpu();
		regs[SYS_CLIDR_EL1] = c.clidr;
		EXPECT_EQ((read_cpuid_effective_cachetype() >> CTR_IDC_SHIFT) & 1, c.idc) << std::hex << c.clidr;
	}
}

TEST_F(CpuFeature, icache_policy_is_logged_and_flagged)
{
	const struct {
		unsigned l1ip;
		const char *name;
		unsigned long flags;
	} cases[] = {
		{0, "VPIPT", 1UL << ICACHEF_VPIPT},
		{1, "RESERVED/UNKNOWN", 1UL << ICACHEF_ALIASING},
		{2, "VIPT", 1UL << ICACHEF_ALIASING},
		{3, "PIPT", 0},
	};
	for (const auto &c : cases) {
		__icache_flags = 0;
		zorka_test::klog_clear();
		regs = v80_cpu();
		regs[SYS_CTR_EL0] = (regs[SYS_CTR_EL0] & ~(3ULL << CTR_L1IP_SHIFT)) |
				    ((u64)c.l1ip << CTR_L1IP_SHIFT);
		cpuinfo_arm64 info = {};
		__cpuinfo_store_cpu(&info, 5);
		EXPECT_EQ(zorka_test::klog(), std::string("Detected ") + c.name + " I-cache on CPU5\n");
		EXPECT_EQ(__icache_flags, c.flags);
	}
}

TEST_F(CpuFeature, record_reads_what_the_cpu_implements)
{
	regs = recent_cpu();
	regs[SYS_ZCR_EL1] = 0;
	regs[SYS_GMID_EL1] = 4;
	sve_vl_bytes = 64;
	cpuinfo_arm64 info = {};
	__cpuinfo_store_cpu(&info, 0);
	EXPECT_EQ(info.reg_zcr, 3u);		// 64-byte vectors: LEN 3
	EXPECT_EQ(info.reg_gmid, 0u);		// no MTE level 2
	EXPECT_EQ(info.aarch32.reg_id_isar5, 0x11121u);
	EXPECT_EQ(info.reg_midr, 0x000f0510u);

	regs[SYS_ID_AA64PFR0_EL1] = 0x1111;	// AArch64 only, no SVE
	regs[SYS_ID_AA64PFR1_EL1] = fld(2, ID_AA64PFR1_MTE_SHIFT);
	info = {};
	__cpuinfo_store_cpu(&info, 0);
	EXPECT_EQ(info.reg_zcr, 0u);
	EXPECT_EQ(info.reg_gmid, 4u);
	EXPECT_EQ(info.aarch32.reg_id_isar5, 0u);
}

// ---- Cache levels ----

TEST_F(CpuFeature, cache_levels_and_leaves_from_clidr)
{
	constexpr u64 L1_SEP_L2_UNI = 0x3 | (0x4 << 3);
	const struct {
		const char *what;
		u64 clidr;
		int fw;
		unsigned levels, leaves;
		std::vector<std::pair<cache_type, unsigned>> list;
	} cases[] = {
		{"separate L1, unified L2", L1_SEP_L2_UNI, 0, 2, 3,
		 {{CACHE_TYPE_DATA, 1}, {CACHE_TYPE_INST, 1}, {CACHE_TYPE_UNIFIED, 2}}},
		{"firmware describes an L3", L1_SEP_L2_UNI, 3, 3, 4,
		 {{CACHE_TYPE_DATA, 1}, {CACHE_TYPE_INST, 1}, {CACHE_TYPE_UNIFIED, 2},
		  {CACHE_TYPE_NOCACHE, 3}}},
		{"no L1 ends the scan", 0x4 << 3, 0, 0, 0, {}},
		{"all seven levels", 0x4924924924ULL & 0x1fffff, 0, 7, 7,
		 {{CACHE_TYPE_UNIFIED, 1}, {CACHE_TYPE_UNIFIED, 2}, {CACHE_TYPE_UNIFIED, 3},
		  {CACHE_TYPE_UNIFIED, 4}, {CACHE_TYPE_UNIFIED, 5}, {CACHE_TYPE_UNIFIED, 6},
		  {CACHE_TYPE_UNIFIED, 7}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		regs[SYS_CLIDR_EL1] = c.clidr;
		fw_cache_level = c.fw;
		cpu_cacheinfo *ci = get_cpu_cacheinfo(2);
		ASSERT_EQ(init_cache_level(2), 0);
		EXPECT_EQ(ci->num_levels, c.levels);
		EXPECT_EQ(ci->num_leaves, c.leaves);
		std::vector<cacheinfo> leaves(ci->num_leaves + 1, cacheinfo{(cache_type)9, 99});
		ci->info_list = leaves.data();
		ASSERT_EQ(populate_cache_leaves(2), 0);
		for (size_t i = 0; i < c.list.size(); i++) {
			EXPECT_EQ(leaves[i].type, c.list[i].first) << i;
			EXPECT_EQ(leaves[i].level, c.list[i].second) << i;
		}
		EXPECT_EQ(leaves[c.leaves].level, 99u);		// nothing past the leaves
		ci->info_list = nullptr;
	}
}

TEST_F(CpuFeature, populate_never_writes_past_a_short_leaf_array)
{
	regs[SYS_CLIDR_EL1] = 0x3 | (0x3 << 3);		// two separate levels: 4 leaves
	cpu_cacheinfo *ci = get_cpu_cacheinfo(1);
	cacheinfo leaves[3] = {{}, {}, {(cache_type)9, 99}};
	*ci = {leaves, 2, 2};				// the core allotted only two
	populate_cache_leaves(1);
	EXPECT_EQ(leaves[2].level, 99u);
	*ci = {};
}

TEST_F(CpuFeature, cache_line_size_prefers_firmware_then_cwg)
{
	regs[SYS_CTR_EL0] = 4ULL << CTR_CWG_SHIFT;
	EXPECT_EQ(cache_line_size(), 64);
	regs[SYS_CTR_EL0] = 0;
	EXPECT_EQ(cache_line_size(), 128);
	coherency_max_size = 256;
	EXPECT_EQ(cache_line_size(), 256);
}

// ---- Device-memory block routines ----

TEST(io_block, fill_and_copy_match_memset_and_memcpy_at_every_alignment)
{
	alignas(16) u8 dev[64], ref[64], src[64], out[64], ref_out[64];
	for (int i = 0; i < 64; i++)
		src[i] = (u8)(i * 7 + 1);
	for (size_t off = 0; off < 9; off++) {
		for (size_t n = 0; n < 25; n++) {
			SCOPED_TRACE(testing::Message() << "offset " << off << " count " << n);
			memset(dev, 0xee, sizeof(dev));
			memset(ref, 0xee, sizeof(ref));
			__memset_io(dev + off, 0x5a, n);
			memset(ref + off, 0x5a, n);
			EXPECT_EQ(memcmp(dev, ref, 64), 0);

			memset(dev, 0xee, sizeof(dev));
			__memcpy_toio(dev + off, src + 3, n);	// unaligned source too
			memcpy(ref + off, src + 3, n);
			memset(ref, 0xee, off);
			memset(ref + off + n, 0xee, 64 - off - n);
			EXPECT_EQ(memcmp(dev, ref, 64), 0);

			memset(out, 0xee, sizeof(out));
			memset(ref_out, 0xee, sizeof(ref_out));
			__memcpy_fromio(out + 1, src + off, n);
			memcpy(ref_out + 1, src + off, n);
			EXPECT_EQ(memcmp(out, ref_out, 64), 0);
		}
	}
}

} // namespace
