// Per-CPU identification records.
//
// Each CPU records its ID registers as it comes up; the boot CPU's record is
// copied as the reference the sanitised feature values start from. The
// /proc/cpuinfo text and the per-CPU "regs" sysfs files read these records
// once the file systems that show them exist.
#include <asm/cpu.h>
#include <asm/cpufeature.h>
#include <zorka/printk.h>

namespace zorka {

constinit cpuinfo_arm64 cpu_data[NR_CPUS] = {};
constinit cpuinfo_arm64 boot_cpu_record = {};
constinit unsigned long __icache_flags = 0;

const char *const elf_hwcap_names[NR_ELF_HWCAPS] = {
	"fp", "asimd", "evtstrm", "aes", "pmull", "sha1", "sha2", "crc32",
	"atomics", "fphp", "asimdhp", "cpuid", "asimdrdm", "jscvt", "fcma", "lrcpc",
	"dcpop", "sha3", "sm3", "sm4", "asimddp", "sha512", "sve", "asimdfhm",
	"dit", "uscat", "ilrcpc", "flagm", "ssbs", "sb", "paca", "pacg",
	"dcpodp", "sve2", "sveaes", "svepmull", "svebitperm", "svesha3", "svesm4", "flagm2",
	"frint", "svei8mm", "svef32mm", "svef64mm", "svebf16", "i8mm", "bf16", "dgh",
	"rng", "bti", "mte", "ecv", "afp", "rpres", "mte3",
};

const char *const compat_hwcap_names[22] = {
	"swp", "half", "thumb", nullptr, "fastmult", nullptr, "vfp", "edsp",
	nullptr, nullptr, nullptr, nullptr, "neon", "vfpv3", nullptr, "tls",
	"vfpv4", "idiva", "idivt", nullptr, "lpae", "evtstrm",
};

const char *const compat_hwcap2_names[5] = {"aes", "pmull", "sha1", "sha2", "crc32"};

namespace {

const char *const icache_policy_str[4] = {"VPIPT", "RESERVED/UNKNOWN", "VIPT", "PIPT"};

u64 field(u64 val, int shift, int width = 4)
{
	return cpuid_feature_extract_unsigned_field_width(val, shift, width);
}

void cpuinfo_detect_icache_policy(const cpuinfo_arm64 *info, int cpu)
{
	unsigned l1ip = field(info->reg_ctr, CTR_L1IP_SHIFT, 2);
	switch (l1ip) {
	case ICACHE_POLICY_RESERVED:
	case ICACHE_POLICY_VIPT:
		__atomic_fetch_or(&__icache_flags, 1UL << ICACHEF_ALIASING, __ATOMIC_RELAXED);
		break;
	case ICACHE_POLICY_VPIPT:
		__atomic_fetch_or(&__icache_flags, 1UL << ICACHEF_VPIPT, __ATOMIC_RELAXED);
		break;
	default:
		break;
	}
	pr_info("Detected %s I-cache on CPU%d\n", icache_policy_str[l1ip], cpu);
}

// The sticky ZCR_EL1 bits, with the length field giving the largest vector
// length this CPU supports.
u64 read_zcr_features()
{
	// ZCR_EL1 and RDVL also obey the FP/SIMD trap: lift it for the probe
	// only, the kernel itself uses no FP registers.
	u64 cpacr = __read_sysreg_by_encoding(SYS_CPACR_EL1);
	__write_sysreg_by_encoding(SYS_CPACR_EL1,
				   cpacr | CPACR_EL1_ZEN_EL1EN | CPACR_EL1_FPEN_EL1EN);
	__write_sysreg_by_encoding(SYS_ZCR_EL1, ZCR_ELx_LEN_MASK);
	u64 zcr = __read_sysreg_by_encoding(SYS_ZCR_EL1) & ~(u64)ZCR_ELx_LEN_MASK;
	unsigned vq_max = sve_get_vl() / 16;
	__write_sysreg_by_encoding(SYS_CPACR_EL1, cpacr | CPACR_EL1_ZEN_EL1EN);
	return zcr | (vq_max - 1);
}

} // namespace

u64 read_cpuid_effective_cachetype()
{
	u64 ctr = __read_sysreg_by_encoding(SYS_CTR_EL0);
	if (!(ctr & (1UL << CTR_IDC_SHIFT))) {
		u64 clidr = __read_sysreg_by_encoding(SYS_CLIDR_EL1);
		// Nothing to clean to the point of unification: as good as IDC.
		if (!field(clidr, CLIDR_LOC_SHIFT, 3) ||
		    (!field(clidr, CLIDR_LOUU_SHIFT, 3) && !field(clidr, CLIDR_LOUIS_SHIFT, 3)))
			ctr |= 1UL << CTR_IDC_SHIFT;
	}
	return ctr;
}

void __cpuinfo_store_cpu(cpuinfo_arm64 *info, int cpu)
{
	info->reg_cntfrq = __read_sysreg_by_encoding(SYS_CNTFRQ_EL0) & 0xffffffff;
	info->reg_ctr = read_cpuid_effective_cachetype();
	info->reg_dczid = __read_sysreg_by_encoding(SYS_DCZID_EL0);
	info->reg_midr = read_cpuid_id();
	info->reg_revidr = __read_sysreg_by_encoding(SYS_REVIDR_EL1);

	info->reg_id_aa64dfr0 = __read_sysreg_by_encoding(SYS_ID_AA64DFR0_EL1);
	info->reg_id_aa64dfr1 = __read_sysreg_by_encoding(SYS_ID_AA64DFR1_EL1);
	info->reg_id_aa64isar0 = __read_sysreg_by_encoding(SYS_ID_AA64ISAR0_EL1);
	info->reg_id_aa64isar1 = __read_sysreg_by_encoding(SYS_ID_AA64ISAR1_EL1);
	info->reg_id_aa64isar2 = __read_sysreg_by_encoding(SYS_ID_AA64ISAR2_EL1);
	info->reg_id_aa64mmfr0 = __read_sysreg_by_encoding(SYS_ID_AA64MMFR0_EL1);
	info->reg_id_aa64mmfr1 = __read_sysreg_by_encoding(SYS_ID_AA64MMFR1_EL1);
	info->reg_id_aa64mmfr2 = __read_sysreg_by_encoding(SYS_ID_AA64MMFR2_EL1);
	info->reg_id_aa64pfr0 = __read_sysreg_by_encoding(SYS_ID_AA64PFR0_EL1);
	info->reg_id_aa64pfr1 = __read_sysreg_by_encoding(SYS_ID_AA64PFR1_EL1);
	info->reg_id_aa64zfr0 = __read_sysreg_by_encoding(SYS_ID_AA64ZFR0_EL1);

	// GMID_EL1 exists only with full memory tagging.
	if (field(info->reg_id_aa64pfr1, ID_AA64PFR1_MTE_SHIFT) >= ID_AA64PFR1_MTE)
		info->reg_gmid = __read_sysreg_by_encoding(SYS_GMID_EL1);

	if (field(info->reg_id_aa64pfr0, ID_AA64PFR0_EL0_SHIFT) == ID_AA64PFR0_ELx_32BIT_64BIT) {
#define STORE_32(id, f) info->aarch32.f = (u32)__read_sysreg_by_encoding(id);
		CPUINFO_32BIT_REGS(STORE_32)
#undef STORE_32
	}

	if (field(info->reg_id_aa64pfr0, ID_AA64PFR0_SVE_SHIFT))
		info->reg_zcr = read_zcr_features();

	cpuinfo_detect_icache_policy(info, cpu);
}

void cpuinfo_store_cpu(int cpu)
{
	cpuinfo_arm64 *info = &cpu_data[cpu];
	__cpuinfo_store_cpu(info, cpu);
	update_cpu_features(cpu, info, &boot_cpu_record);
}

void cpuinfo_store_boot_cpu()
{
	cpuinfo_arm64 *info = &cpu_data[0];
	__cpuinfo_store_cpu(info, 0);
	boot_cpu_record = *info;
	init_cpu_features(&boot_cpu_record);
}

} // namespace zorka
