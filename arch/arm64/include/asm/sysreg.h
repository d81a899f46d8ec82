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

/*
 * System register encodings as the ID-register code keys them:
 * op0<<19 | op1<<16 | CRn<<12 | CRm<<8 | op2<<5.
 */
#define sys_reg(op0, op1, crn, crm, op2) \
	(((op0) << 19) | ((op1) << 16) | ((crn) << 12) | ((crm) << 8) | ((op2) << 5))
#define sys_reg_Op0(id)		(((id) >> 19) & 3)
#define sys_reg_Op1(id)		(((id) >> 16) & 7)
#define sys_reg_CRn(id)		(((id) >> 12) & 0xf)
#define sys_reg_CRm(id)		(((id) >> 8) & 0xf)
#define sys_reg_Op2(id)		(((id) >> 5) & 7)

#define SYS_MIDR_EL1		sys_reg(3, 0, 0, 0, 0)
#define SYS_MPIDR_EL1		sys_reg(3, 0, 0, 0, 5)
#define SYS_REVIDR_EL1		sys_reg(3, 0, 0, 0, 6)

#define SYS_ID_PFR0_EL1		sys_reg(3, 0, 0, 1, 0)
#define SYS_ID_PFR1_EL1		sys_reg(3, 0, 0, 1, 1)
#define SYS_ID_DFR0_EL1		sys_reg(3, 0, 0, 1, 2)
#define SYS_ID_MMFR0_EL1	sys_reg(3, 0, 0, 1, 4)
#define SYS_ID_MMFR1_EL1	sys_reg(3, 0, 0, 1, 5)
#define SYS_ID_MMFR2_EL1	sys_reg(3, 0, 0, 1, 6)
#define SYS_ID_MMFR3_EL1	sys_reg(3, 0, 0, 1, 7)
#define SYS_ID_ISAR0_EL1	sys_reg(3, 0, 0, 2, 0)
#define SYS_ID_ISAR1_EL1	sys_reg(3, 0, 0, 2, 1)
#define SYS_ID_ISAR2_EL1	sys_reg(3, 0, 0, 2, 2)
#define SYS_ID_ISAR3_EL1	sys_reg(3, 0, 0, 2, 3)
#define SYS_ID_ISAR4_EL1	sys_reg(3, 0, 0, 2, 4)
#define SYS_ID_ISAR5_EL1	sys_reg(3, 0, 0, 2, 5)
#define SYS_ID_MMFR4_EL1	sys_reg(3, 0, 0, 2, 6)
#define SYS_ID_ISAR6_EL1	sys_reg(3, 0, 0, 2, 7)
#define SYS_MVFR0_EL1		sys_reg(3, 0, 0, 3, 0)
#define SYS_MVFR1_EL1		sys_reg(3, 0, 0, 3, 1)
#define SYS_MVFR2_EL1		sys_reg(3, 0, 0, 3, 2)
#define SYS_ID_PFR2_EL1		sys_reg(3, 0, 0, 3, 4)
#define SYS_ID_DFR1_EL1		sys_reg(3, 0, 0, 3, 5)
#define SYS_ID_MMFR5_EL1	sys_reg(3, 0, 0, 3, 6)

#define SYS_ID_AA64PFR0_EL1	sys_reg(3, 0, 0, 4, 0)
#define SYS_ID_AA64PFR1_EL1	sys_reg(3, 0, 0, 4, 1)
#define SYS_ID_AA64ZFR0_EL1	sys_reg(3, 0, 0, 4, 4)
#define SYS_ID_AA64DFR0_EL1	sys_reg(3, 0, 0, 5, 0)
#define SYS_ID_AA64DFR1_EL1	sys_reg(3, 0, 0, 5, 1)
#define SYS_ID_AA64ISAR0_EL1	sys_reg(3, 0, 0, 6, 0)
#define SYS_ID_AA64ISAR1_EL1	sys_reg(3, 0, 0, 6, 1)
#define SYS_ID_AA64ISAR2_EL1	sys_reg(3, 0, 0, 6, 2)
#define SYS_ID_AA64MMFR0_EL1	sys_reg(3, 0, 0, 7, 0)
#define SYS_ID_AA64MMFR1_EL1	sys_reg(3, 0, 0, 7, 1)
#define SYS_ID_AA64MMFR2_EL1	sys_reg(3, 0, 0, 7, 2)

#define SYS_SCTLR_EL1		sys_reg(3, 0, 1, 0, 0)
#define SYS_CPACR_EL1		sys_reg(3, 0, 1, 0, 2)
#define SYS_ZCR_EL1		sys_reg(3, 0, 1, 2, 0)
#define SYS_TCR_EL1		sys_reg(3, 0, 2, 0, 2)
#define SYS_PAN			sys_reg(3, 0, 4, 2, 3)
#define SYS_CurrentEL		sys_reg(3, 0, 4, 2, 2)
#define SYS_VBAR_EL1		sys_reg(3, 0, 12, 0, 0)
#define SYS_DISR_EL1		sys_reg(3, 0, 12, 1, 1)
#define SYS_ICC_SRE_EL1		sys_reg(3, 0, 12, 12, 5)
#define SYS_TPIDR_EL1		sys_reg(3, 0, 13, 0, 4)
#define SYS_CCSIDR_EL1		sys_reg(3, 1, 0, 0, 0)
#define SYS_CLIDR_EL1		sys_reg(3, 1, 0, 0, 1)
#define SYS_GMID_EL1		sys_reg(3, 1, 0, 0, 4)
#define SYS_CTR_EL0		sys_reg(3, 3, 0, 0, 1)
#define SYS_DCZID_EL0		sys_reg(3, 3, 0, 0, 7)
#define SYS_CNTFRQ_EL0		sys_reg(3, 3, 14, 0, 0)
#define SYS_VBAR_EL2		sys_reg(3, 4, 12, 0, 0)
#define SYS_TPIDR_EL2		sys_reg(3, 4, 13, 0, 2)

/* ID_AA64PFR0_EL1 */
#define ID_AA64PFR0_CSV3_SHIFT		60
#define ID_AA64PFR0_CSV2_SHIFT		56
#define ID_AA64PFR0_DIT_SHIFT		48
#define ID_AA64PFR0_AMU_SHIFT		44
#define ID_AA64PFR0_SVE_SHIFT		32
#define ID_AA64PFR0_RAS_SHIFT		28
#define ID_AA64PFR0_GIC_SHIFT		24
#define ID_AA64PFR0_ASIMD_SHIFT		20
#define ID_AA64PFR0_FP_SHIFT		16
#define ID_AA64PFR0_EL1_SHIFT		4
#define ID_AA64PFR0_EL0_SHIFT		0
#define ID_AA64PFR0_ELx_32BIT_64BIT	2

/* ID_AA64PFR1_EL1 */
#define ID_AA64PFR1_MTE_SHIFT		8
#define ID_AA64PFR1_SSBS_SHIFT		4
#define ID_AA64PFR1_BT_SHIFT		0
#define ID_AA64PFR1_MTE			2
#define ID_AA64PFR1_MTE_ASYMM		3

/* ID_AA64ZFR0_EL1 */
#define ID_AA64ZFR0_F64MM_SHIFT		56
#define ID_AA64ZFR0_F32MM_SHIFT		52
#define ID_AA64ZFR0_I8MM_SHIFT		44
#define ID_AA64ZFR0_SM4_SHIFT		40
#define ID_AA64ZFR0_SHA3_SHIFT		32
#define ID_AA64ZFR0_BF16_SHIFT		20
#define ID_AA64ZFR0_BITPERM_SHIFT	16
#define ID_AA64ZFR0_AES_SHIFT		4
#define ID_AA64ZFR0_SVEVER_SHIFT	0

/* ID_AA64ISAR0_EL1 */
#define ID_AA64ISAR0_RNDR_SHIFT		60
#define ID_AA64ISAR0_TLB_SHIFT		56
#define ID_AA64ISAR0_TS_SHIFT		52
#define ID_AA64ISAR0_FHM_SHIFT		48
#define ID_AA64ISAR0_DP_SHIFT		44
#define ID_AA64ISAR0_SM4_SHIFT		40
#define ID_AA64ISAR0_SM3_SHIFT		36
#define ID_AA64ISAR0_SHA3_SHIFT		32
#define ID_AA64ISAR0_RDM_SHIFT		28
#define ID_AA64ISAR0_ATOMIC_SHIFT	20
#define ID_AA64ISAR0_CRC32_SHIFT	16
#define ID_AA64ISAR0_SHA2_SHIFT		12
#define ID_AA64ISAR0_SHA1_SHIFT		8
#define ID_AA64ISAR0_AES_SHIFT		4

/* ID_AA64ISAR1_EL1 */
#define ID_AA64ISAR1_I8MM_SHIFT		52
#define ID_AA64ISAR1_DGH_SHIFT		48
#define ID_AA64ISAR1_BF16_SHIFT		44
#define ID_AA64ISAR1_SB_SHIFT		36
#define ID_AA64ISAR1_FRINTTS_SHIFT	32
#define ID_AA64ISAR1_GPI_SHIFT		28
#define ID_AA64ISAR1_GPA_SHIFT		24
#define ID_AA64ISAR1_LRCPC_SHIFT	20
#define ID_AA64ISAR1_FCMA_SHIFT		16
#define ID_AA64ISAR1_JSCVT_SHIFT	12
#define ID_AA64ISAR1_API_SHIFT		8
#define ID_AA64ISAR1_APA_SHIFT		4
#define ID_AA64ISAR1_DPB_SHIFT		0

/* ID_AA64ISAR2_EL1 */
#define ID_AA64ISAR2_CLEARBHB_SHIFT	28
#define ID_AA64ISAR2_RPRES_SHIFT	4

/* ID_AA64MMFR0_EL1 */
#define ID_AA64MMFR0_ECV_SHIFT		60
#define ID_AA64MMFR0_PARANGE_SHIFT	0

/* ID_AA64MMFR1_EL1 */
#define ID_AA64MMFR1_AFP_SHIFT		44
#define ID_AA64MMFR1_PAN_SHIFT		20
#define ID_AA64MMFR1_VMIDBITS_SHIFT	4
#define ID_AA64MMFR1_HADBS_SHIFT	0
#define ID_AA64MMFR1_PAN		1
#define ID_AA64MMFR1_EPAN		3
#define ID_AA64MMFR1_HADBS_DBM		2

/* ID_AA64MMFR2_EL1 */
#define ID_AA64MMFR2_E0PD_SHIFT		60
#define ID_AA64MMFR2_TTL_SHIFT		48
#define ID_AA64MMFR2_FWB_SHIFT		40
#define ID_AA64MMFR2_AT_SHIFT		32
#define ID_AA64MMFR2_CNP_SHIFT		0

/* AArch32 registers the 32-bit hwcaps test. */
#define ID_ISAR5_CRC32_SHIFT		16
#define ID_ISAR5_SHA2_SHIFT		12
#define ID_ISAR5_SHA1_SHIFT		8
#define ID_ISAR5_AES_SHIFT		4
#define MVFR0_FPDP_SHIFT		8
#define MVFR1_SIMDFMAC_SHIFT		28
#define MVFR1_SIMDSP_SHIFT		16

/* CTR_EL0 */
#define CTR_DIC_SHIFT			29
#define CTR_IDC_SHIFT			28
#define CTR_CWG_SHIFT			24
#define CTR_ERG_SHIFT			20
#define CTR_DMINLINE_SHIFT		16
#define CTR_L1IP_SHIFT			14
#define CTR_IMINLINE_SHIFT		0
#define ICACHE_POLICY_VPIPT		0
#define ICACHE_POLICY_RESERVED		1
#define ICACHE_POLICY_VIPT		2
#define ICACHE_POLICY_PIPT		3

/* CLIDR_EL1 */
#define CLIDR_LOUU_SHIFT		27
#define CLIDR_LOC_SHIFT			24
#define CLIDR_LOUIS_SHIFT		21
#define CLIDR_MAX_LEVELS		7

/* MIDR_EL1 */
#define MIDR_REVISION_MASK		0xf
#define MIDR_PARTNUM_SHIFT		4
#define MIDR_VARIANT_SHIFT		20
#define MIDR_IMPLEMENTOR_SHIFT		24
#define MIDR_CPU_MODEL_MASK		0xff0ffff0

/* CPACR_EL1: SVE enabled at EL1 (EL0 still traps). */
#define CPACR_EL1_ZEN_EL1EN		(1 << 16)
#define CPACR_EL1_FPEN_EL1EN		(1 << 20)
#define ZCR_ELx_LEN_MASK		0x1ff

#define SCTLR_EL1_UCT			(1 << 15)
#define SCTLR_EL1_BT0			(1UL << 35)
#define SCTLR_EL1_SPAN			(1 << 23)
#define SCTLR_EL1_UCI			(1 << 26)
#define PSTATE_PAN			(1 << 22)
#define TCR_HD				(1UL << 40)
#define TCR_E0PD1			(1UL << 56)
#define ICC_SRE_EL1_SRE			(1 << 0)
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
