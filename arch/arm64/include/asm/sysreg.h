// System registers and their fields used across the architecture code.
#pragma once

#define CurrentEL_EL1		(1 << 2)
#define CurrentEL_EL2		(2 << 2)

#define HCR_RW			(1UL << 31)

/* MAIR_EL1 attribute indices and encodings. */
#define MT_NORMAL		0
#define MT_NORMAL_TAGGED	1
#define MT_NORMAL_NC		2
#define MT_DEVICE_nGnRnE	3
#define MT_DEVICE_nGnRE		4
#define MT_NORMAL_iNC_oWB	5
#define MAIR_ATTR_NORMAL	0xff
#define MAIR_ATTR_NORMAL_TAGGED	0xf0	/* with MTE; plain normal memory without */
#define MAIR_ATTR_NORMAL_NC	0x44
#define MAIR_ATTR_DEVICE_nGnRnE	0x00
#define MAIR_ATTR_DEVICE_nGnRE	0x04
#define MAIR_ATTR_NORMAL_iNC_oWB 0xf4
#define MAIR_EL1_SET						\
	((MAIR_ATTR_NORMAL << (8 * MT_NORMAL)) |		\
	 (MAIR_ATTR_NORMAL << (8 * MT_NORMAL_TAGGED)) |		\
	 (MAIR_ATTR_NORMAL_NC << (8 * MT_NORMAL_NC)) |		\
	 (MAIR_ATTR_DEVICE_nGnRnE << (8 * MT_DEVICE_nGnRnE)) |	\
	 (MAIR_ATTR_DEVICE_nGnRE << (8 * MT_DEVICE_nGnRE)) |	\
	 (MAIR_ATTR_NORMAL_iNC_oWB << (8 * MT_NORMAL_iNC_oWB)))
#define MAIR_TAGGED_MASK	(0xff << (8 * MT_NORMAL_TAGGED))

/* SCTLR_EL1: reserved-one bits, MMU and caches. */
#define SCTLR_EL1_RES1		((1 << 11) | (1 << 20) | (1 << 22) | (1 << 23) | (1 << 28) | (1 << 29))
#define SCTLR_ELx_M		(1 << 0)
#define SCTLR_ELx_C		(1 << 2)
#define SCTLR_ELx_SA		(1 << 3)
#define SCTLR_ELx_I		(1 << 12)

/* ID register fields the start-up code tests (shift of each 4-bit field). */
#define ID_AA64PFR0_EL1_GIC_SHIFT	24
#define ID_AA64PFR0_EL1_SVE_SHIFT	32
#define ID_AA64PFR0_EL1_MPAM_SHIFT	40
#define ID_AA64PFR0_EL1_AMU_SHIFT	44
#define ID_AA64PFR1_EL1_BT_SHIFT	0
#define ID_AA64PFR1_EL1_MTE_SHIFT	8
#define ID_AA64DFR0_EL1_PMUVER_SHIFT	8
#define ID_AA64DFR0_EL1_PMSVER_SHIFT	32
#define ID_AA64DFR0_EL1_TRBE_SHIFT	44
#define ID_AA64MMFR0_EL1_PARANGE_SHIFT	0
#define ID_AA64MMFR0_EL1_TGRAN4_SHIFT	28
#define ID_AA64MMFR0_EL1_FGT_SHIFT	56
#define ID_AA64MMFR1_EL1_HAFDBS_SHIFT	0
#define ID_AA64MMFR1_EL1_VH_SHIFT	8
#define ID_AA64MMFR1_EL1_LO_SHIFT	16
#define ID_AA64ISAR0_EL1_RNDR_SHIFT	60

/*
 * Registers the assembler only knows under later architecture options:
 * spelt by encoding so the ARMv8.0 build accepts them.
 */
#define SYS_LORC_EL1		s3_0_c10_c4_3
#define SYS_MPAM0_EL1		s3_0_c10_c5_1
#define SYS_MPAM1_EL1		s3_0_c10_c5_0
#define SYS_MPAM2_EL2		s3_4_c10_c5_0
#define SYS_MPAMHCR_EL2		s3_4_c10_c4_0
#define SYS_MPAMIDR_EL1		s3_0_c10_c4_4
#define SYS_ICC_SRE_EL2		s3_4_c12_c9_5
#define SYS_ICH_HCR_EL2		s3_4_c12_c11_0
#define SYS_ZCR_EL2		s3_4_c1_c2_0
#define SYS_HDFGRTR_EL2		s3_4_c3_c1_4
#define SYS_HDFGWTR_EL2		s3_4_c3_c1_5
#define SYS_HFGRTR_EL2		s3_4_c1_c1_4
#define SYS_HFGWTR_EL2		s3_4_c1_c1_5
#define SYS_HFGITR_EL2		s3_4_c1_c1_6
#define SYS_HAFGRTR_EL2		s3_4_c3_c1_6
#define SYS_PMSCR_EL2		s3_4_c9_c9_0
#define SYS_PMBIDR_EL1		s3_0_c9_c10_7
#define SYS_TRBIDR_EL1		s3_0_c9_c11_7
#define SYS_SCTLR_EL12		s3_5_c1_c0_0
#define SYS_AMUSERENR_EL0	s3_3_c13_c2_3
#define SYS_GCR_EL1		s3_0_c1_c0_6
#define SYS_RGSR_EL1		s3_0_c1_c0_5
#define SYS_TFSR_EL1		s3_0_c5_c6_0
#define SYS_TFSRE0_EL1		s3_0_c5_c6_1
#define SYS_RNDR		s3_3_c2_c4_0
#define ICC_SRE_EL2_SRE		(1 << 0)
#define ICC_SRE_EL2_ENABLE	(1 << 3)
#define PMBIDR_EL1_P_BIT	4
#define TRBIDR_EL1_P_BIT	4
#define MPAMIDR_EL1_HAS_HCR_BIT	17

/* ESR_ELx exception class. */
#define ESR_ELx_EC_SHIFT	26
#define ESR_ELx_EC_MASK		0x3f

#ifndef __ASSEMBLY__
#include <zorka/types.h>

#define read_sysreg(r) ({						\
	::zorka::u64 __val;						\
	__asm__ __volatile__("mrs %0, " #r : "=r"(__val));		\
	__val;								\
})

#define write_sysreg(v, r) do {						\
	::zorka::u64 __val = (::zorka::u64)(v);				\
	__asm__ __volatile__("msr " #r ", %x0" : : "rZ"(__val));	\
} while (0)

#define isb() __asm__ __volatile__("isb" : : : "memory")
#define dsb(opt) __asm__ __volatile__("dsb " #opt : : : "memory")
#endif
