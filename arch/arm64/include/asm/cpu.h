// Per-CPU identification records, filled from the ID registers as each CPU
// comes up.
#pragma once

#include <zorka/config.h>
#include <zorka/types.h>

namespace zorka {


struct cpuinfo_32bit {
	u32 reg_id_dfr0;
	u32 reg_id_dfr1;
	u32 reg_id_isar0;
	u32 reg_id_isar1;
	u32 reg_id_isar2;
	u32 reg_id_isar3;
	u32 reg_id_isar4;
	u32 reg_id_isar5;
	u32 reg_id_isar6;
	u32 reg_id_mmfr0;
	u32 reg_id_mmfr1;
	u32 reg_id_mmfr2;
	u32 reg_id_mmfr3;
	u32 reg_id_mmfr4;
	u32 reg_id_mmfr5;
	u32 reg_id_pfr0;
	u32 reg_id_pfr1;
	u32 reg_id_pfr2;
	u32 reg_mvfr0;
	u32 reg_mvfr1;
	u32 reg_mvfr2;
};

// The 32-bit ID registers with their record fields, in register-table order.
#define CPUINFO_32BIT_REGS(X)			\
	X(SYS_ID_PFR0_EL1, reg_id_pfr0)		\
	X(SYS_ID_PFR1_EL1, reg_id_pfr1)		\
	X(SYS_ID_DFR0_EL1, reg_id_dfr0)		\
	X(SYS_ID_MMFR0_EL1, reg_id_mmfr0)	\
	X(SYS_ID_MMFR1_EL1, reg_id_mmfr1)	\
	X(SYS_ID_MMFR2_EL1, reg_id_mmfr2)	\
	X(SYS_ID_MMFR3_EL1, reg_id_mmfr3)	\
	X(SYS_ID_ISAR0_EL1, reg_id_isar0)	\
	X(SYS_ID_ISAR1_EL1, reg_id_isar1)	\
	X(SYS_ID_ISAR2_EL1, reg_id_isar2)	\
	X(SYS_ID_ISAR3_EL1, reg_id_isar3)	\
	X(SYS_ID_ISAR4_EL1, reg_id_isar4)	\
	X(SYS_ID_ISAR5_EL1, reg_id_isar5)	\
	X(SYS_ID_MMFR4_EL1, reg_id_mmfr4)	\
	X(SYS_ID_ISAR6_EL1, reg_id_isar6)	\
	X(SYS_MVFR0_EL1, reg_mvfr0)		\
	X(SYS_MVFR1_EL1, reg_mvfr1)		\
	X(SYS_MVFR2_EL1, reg_mvfr2)		\
	X(SYS_ID_PFR2_EL1, reg_id_pfr2)		\
	X(SYS_ID_DFR1_EL1, reg_id_dfr1)		\
	X(SYS_ID_MMFR5_EL1, reg_id_mmfr5)

// The CPU device and the "regs" sysfs object join this record when the
// device model exists.
struct cpuinfo_arm64 {
	u64 reg_ctr;		// effective CTR_EL0 (IDC implied by CLIDR)
	u64 reg_cntfrq;
	u64 reg_dczid;
	u64 reg_midr;
	u64 reg_revidr;
	u64 reg_gmid;
	u64 reg_id_aa64dfr0;
	u64 reg_id_aa64dfr1;
	u64 reg_id_aa64isar0;
	u64 reg_id_aa64isar1;
	u64 reg_id_aa64isar2;
	u64 reg_id_aa64mmfr0;
	u64 reg_id_aa64mmfr1;
	u64 reg_id_aa64mmfr2;
	u64 reg_id_aa64pfr0;
	u64 reg_id_aa64pfr1;
	u64 reg_id_aa64zfr0;
	cpuinfo_32bit aarch32;
	u64 reg_zcr;
};

extern cpuinfo_arm64 cpu_data[NR_CPUS];
extern cpuinfo_arm64 boot_cpu_record;

// I-cache policy flags (bits of __icache_flags).
constexpr int ICACHEF_ALIASING = 0;
constexpr int ICACHEF_VPIPT = 1;
extern unsigned long __icache_flags;

void cpuinfo_store_boot_cpu();
void cpuinfo_store_cpu(int cpu);
// Fill `info` from this CPU's registers (exposed for tests).
void __cpuinfo_store_cpu(cpuinfo_arm64 *info, int cpu);
// CTR_EL0 with IDC set when CLIDR says no cleaning is needed for I/D coherence.
u64 read_cpuid_effective_cachetype();

// Names of the ELF hwcaps (index = hwcap number) and the 32-bit ones.
constexpr int NR_ELF_HWCAPS = 55;
extern const char *const elf_hwcap_names[NR_ELF_HWCAPS];
extern const char *const compat_hwcap_names[22];
extern const char *const compat_hwcap2_names[5];

} // namespace zorka
