// CPU feature registers and capabilities.
//
// One sanitised value per ID register, safe for every CPU seen so far, and
// the system capability bitmap decided from those values (or per CPU).
#pragma once

#include <asm/cpucaps.h>
#include <asm/sysreg.h>
#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

struct cpuinfo_arm64;
struct cpuinfo_32bit;

// ---- ID-register fields ----

enum ftr_type : u8 {
	FTR_EXACT = 0,			// mismatch: safe_val
	FTR_LOWER_SAFE = 1,		// mismatch: the lower value
	FTR_HIGHER_SAFE = 2,		// mismatch: the higher value
	FTR_HIGHER_OR_ZERO_SAFE = 3,	// mismatch: 0 if either is 0, else the higher
};

struct arm64_ftr_bits {
	bool sign;	// signed 4-bit value
	bool visible;	// user space sees the real value
	bool strict;	// a mismatch between CPUs is reported
	ftr_type type;
	u8 shift;
	u8 width;	// 0 ends a register's list
	s64 safe_val;
};

struct arm64_ftr_override {
	u64 val;
	u64 mask;	// which bits of val are set
};

struct arm64_ftr_reg {
	const char *name;
	u64 strict_mask;
	u64 user_mask;
	u64 sys_val;
	u64 user_val;
	arm64_ftr_override *override;
	const arm64_ftr_bits *ftr_bits;
};

struct __ftr_reg_entry {
	u32 sys_id;
	arm64_ftr_reg *reg;
};

// Written by the command-line ID-register overrides before the boot CPU's
// registers are read; read with the MMU off by the EL2 stub and by CPUs that
// start later.
#ifndef ZORKA_HOST
extern "C" {
#endif
extern arm64_ftr_override id_aa64mmfr1_override;
extern arm64_ftr_override id_aa64pfr1_override;
extern arm64_ftr_override id_aa64isar1_override;
extern arm64_ftr_override kaslr_feature_override;
#ifndef ZORKA_HOST
}
#endif
extern arm64_ftr_override id_aa64isar2_override;

// The "disabled" field of the kaslr pseudo-register.
constexpr unsigned KASLR_OVERRIDE_DISABLED_SHIFT = 0;

// Clears the overrides, parses the built-in and the boot loader's command
// lines, and cleans the results to the point of coherency.
asmlinkage void init_feature_override();

// Parses `builtin`, then `bootargs` (either may be null), into the overrides.
void parse_cmdline(const char *builtin, const char *bootargs);
// One line: options, with aliases expanded when `parse_aliases`.
void __parse_cmdline(const char *cmdline, bool parse_aliases);


constexpr u64 arm64_ftr_mask(const arm64_ftr_bits *f)
{
	return (f->width >= 64 ? ~0ULL : ((1ULL << f->width) - 1)) << f->shift;
}

constexpr s64 cpuid_feature_extract_signed_field_width(u64 features, int field, int width)
{
	return (s64)(features << (64 - width - field)) >> (64 - width);
}

constexpr u64 cpuid_feature_extract_unsigned_field_width(u64 features, int field, int width)
{
	return (features << (64 - width - field)) >> (64 - width);
}

constexpr s64 cpuid_feature_extract_field(u64 features, int field, bool sign)
{
	return sign ? cpuid_feature_extract_signed_field_width(features, field, 4)
		    : (s64)cpuid_feature_extract_unsigned_field_width(features, field, 4);
}

constexpr s64 arm64_ftr_value(const arm64_ftr_bits *f, u64 val)
{
	return f->sign ? cpuid_feature_extract_signed_field_width(val, f->shift, f->width)
		       : (s64)cpuid_feature_extract_unsigned_field_width(val, f->shift, f->width);
}

constexpr u64 arm64_ftr_set_value(const arm64_ftr_bits *f, u64 reg, s64 ftr_val)
{
	u64 mask = arm64_ftr_mask(f);
	return (reg & ~mask) | (((u64)ftr_val << f->shift) & mask);
}

s64 arm64_ftr_safe_value(const arm64_ftr_bits *f, s64 new_, s64 cur);

// The register's entry, or null (and a warning) for an encoding not in the table.
arm64_ftr_reg *get_arm64_ftr_reg(u32 sys_id);

void init_cpu_ftr_reg(u32 sys_reg, u64 new_);
void update_cpu_ftr_reg(arm64_ftr_reg *reg, u64 new_);
int check_update_ftr_reg(u32 sys_id, int cpu, u64 val, u64 boot);
void init_cpu_features(cpuinfo_arm64 *info);
void update_cpu_features(int cpu, cpuinfo_arm64 *info, cpuinfo_arm64 *boot);
u64 read_sanitised_ftr_reg(u32 id);

// The value a user-mode read of an identification register gets: 0 and *valp
// set, or -EINVAL for a register outside the emulated space.
int emulate_id_reg(u32 sys_reg, u64 *valp);

// ---- This CPU's registers ----
//
// The only doors to the hardware. The kernel implements them with mrs/msr;
// host tests supply a register file of synthetic values.
u64 __read_sysreg_by_encoding(u32 sys_id);
void __write_sysreg_by_encoding(u32 sys_id, u64 val);
// The effective SVE vector length in bytes (FP and SVE enabled at EL1).
unsigned int sve_get_vl();

inline u32 read_cpuid_id()
{
	return (u32)__read_sysreg_by_encoding(SYS_MIDR_EL1);
}

inline void sysreg_clear_set_by_encoding(u32 sys_id, u64 clear, u64 set)
{
	u64 old = __read_sysreg_by_encoding(sys_id);
	u64 val = (old & ~clear) | set;
	if (val != old)
		__write_sysreg_by_encoding(sys_id, val);
}

// ---- Capabilities ----

// Scope: where a capability is decided.
constexpr u16 ARM64_CPUCAP_SCOPE_LOCAL_CPU = 1 << 0;
constexpr u16 ARM64_CPUCAP_SCOPE_SYSTEM = 1 << 1;
constexpr u16 ARM64_CPUCAP_SCOPE_BOOT_CPU = 1 << 2;
constexpr u16 ARM64_CPUCAP_SCOPE_MASK = 7;
constexpr u16 SCOPE_LOCAL_CPU = ARM64_CPUCAP_SCOPE_LOCAL_CPU;
constexpr u16 SCOPE_SYSTEM = ARM64_CPUCAP_SCOPE_SYSTEM;
constexpr u16 SCOPE_BOOT_CPU = ARM64_CPUCAP_SCOPE_BOOT_CPU;
constexpr u16 SCOPE_ALL = ARM64_CPUCAP_SCOPE_MASK;
// Rules for CPUs that arrive after the capabilities are finalised.
constexpr u16 ARM64_CPUCAP_PERMITTED_FOR_LATE_CPU = 1 << 4;
constexpr u16 ARM64_CPUCAP_OPTIONAL_FOR_LATE_CPU = 1 << 5;
constexpr u16 ARM64_CPUCAP_PANIC_ON_CONFLICT = 1 << 6;

constexpr u16 ARM64_CPUCAP_LOCAL_CPU_ERRATUM =
	ARM64_CPUCAP_SCOPE_LOCAL_CPU | ARM64_CPUCAP_OPTIONAL_FOR_LATE_CPU;
constexpr u16 ARM64_CPUCAP_WEAK_LOCAL_CPU_FEATURE = ARM64_CPUCAP_SCOPE_LOCAL_CPU |
	ARM64_CPUCAP_OPTIONAL_FOR_LATE_CPU | ARM64_CPUCAP_PERMITTED_FOR_LATE_CPU;
constexpr u16 ARM64_CPUCAP_SYSTEM_FEATURE =
	ARM64_CPUCAP_SCOPE_SYSTEM | ARM64_CPUCAP_PERMITTED_FOR_LATE_CPU;
constexpr u16 ARM64_CPUCAP_BOOT_RESTRICTED_CPU_LOCAL_FEATURE =
	ARM64_CPUCAP_SCOPE_BOOT_CPU | ARM64_CPUCAP_PERMITTED_FOR_LATE_CPU;
constexpr u16 ARM64_CPUCAP_STRICT_BOOT_CPU_FEATURE =
	ARM64_CPUCAP_SCOPE_BOOT_CPU | ARM64_CPUCAP_PANIC_ON_CONFLICT;
static_assert(ARM64_CPUCAP_LOCAL_CPU_ERRATUM == 0x21);
static_assert(ARM64_CPUCAP_WEAK_LOCAL_CPU_FEATURE == 0x31);
static_assert(ARM64_CPUCAP_SYSTEM_FEATURE == 0x12);
static_assert(ARM64_CPUCAP_BOOT_RESTRICTED_CPU_LOCAL_FEATURE == 0x14);
static_assert(ARM64_CPUCAP_STRICT_BOOT_CPU_FEATURE == 0x44);

// hwcap_type: which word an ELF hwcap entry sets.
constexpr u8 CAP_HWCAP = 0;
constexpr u8 CAP_COMPAT_HWCAP = 1;
constexpr u8 CAP_COMPAT_HWCAP2 = 2;

struct arm64_cpu_capabilities {
	const char *desc;	// "detected: %s"; null when the test reports itself
	u16 capability;
	u16 type;
	bool (*matches)(const arm64_cpu_capabilities *caps, int scope);
	void (*cpu_enable)(const arm64_cpu_capabilities *cap);
	// Field test (has_cpuid_feature) and ELF hwcap parameters.
	u32 sys_reg;
	u8 field_pos;
	u8 min_field_value;
	u8 hwcap_type;
	bool sign;
	unsigned long hwcap;
	const arm64_cpu_capabilities *match_list;
};

constexpr int cpucap_default_scope(const arm64_cpu_capabilities *cap)
{
	return cap->type & ARM64_CPUCAP_SCOPE_MASK;
}

bool has_cpuid_feature(const arm64_cpu_capabilities *entry, int scope);

// The system capability bitmap.
constexpr int CPU_HWCAPS_WORDS = (ARM64_NCAPS + 63) / 64;
extern u64 cpu_hwcaps[CPU_HWCAPS_WORDS];

inline bool cpus_have_cap(unsigned int num)
{
	if (num >= ARM64_NCAPS)
		return false;
	return (__atomic_load_n(&cpu_hwcaps[num / 64], __ATOMIC_RELAXED) >> (num % 64)) & 1;
}

// No patched branches yet: the bitmap test serves.
inline bool cpus_have_const_cap(unsigned int num)
{
	return cpus_have_cap(num);
}

void cpus_set_cap(unsigned int num);
bool this_cpu_has_cap(unsigned int cap);
bool system_capabilities_finalized();
// Adds to `mask` (CPU_HWCAPS_WORDS words) every capability with a scope bit in `scope`.
void cpucaps_of_scope(u16 scope, u64 *mask);

void init_cpu_hwcaps_indirect_list();
void setup_boot_cpu_capabilities();
void update_cpu_capabilities(u16 scope_mask);
void enable_cpu_capabilities(u16 scope_mask);
// After all boot-time CPUs are up: detect the system capabilities and finalise.
void setup_cpu_features();
void dump_cpu_features();

// Result of checking a CPU that arrives after the boot CPU decided.
enum cap_verdict { CAP_CPU_OK, CAP_CPU_DIE, CAP_CPU_PARK };
cap_verdict verify_local_cpu_caps(int cpu, u16 scope_mask);
cap_verdict verify_local_cpu_capabilities(int cpu);
// Each secondary CPU on bring-up, before it is marked online.
cap_verdict check_local_cpu_capabilities(int cpu);

// ELF hwcaps: HWCAP in the low 32 bits, HWCAP2 above.
extern u64 hwcap_word;
extern u32 compat_elf_hwcap;
extern u32 compat_elf_hwcap2;
bool cpu_have_feature(unsigned int num);
void cpu_set_feature(unsigned int num);

// Boot parameters "kpti" and "allow_mismatched_32bit_el0".
int parse_kpti(char *str);
int parse_32bit_el0_param(char *str);

// The CPUs that can run 32-bit tasks, one bit per CPU.
u64 system_32bit_el0_cpumask();
// CPUs with activity monitors, one bit per CPU.
u64 amu_cpumask();

// Text of the Meltdown vulnerability file.
long cpu_show_meltdown(char *buf);

inline bool system_supports_32bit_el0()
{
	return cpus_have_cap(ARM64_HAS_32BIT_EL0);
}

inline u32 cache_type_cwg()
{
	return (read_sanitised_ftr_reg(SYS_CTR_EL0) >> CTR_CWG_SHIFT) & 0xf;
}

// Forget every register and capability decision (host tests start afresh).
void reset_cpu_features_for_test();

} // namespace zorka
