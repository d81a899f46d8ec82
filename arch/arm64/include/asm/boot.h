// Values the early start-up writes into system registers, and the boot
// modes it records. Shared by C++ and assembly.
#pragma once

#include <asm/memory.h>

// Boot-mode codes: the exception level a CPU entered the kernel at.
#define BOOT_CPU_MODE_EL1	0xe11
#define BOOT_CPU_MODE_EL2	0xe12

// early_boot_status: a CPU parked because it has no 4 KiB granule (stuck
// in the kernel, 2, with the granule reason, bit 9).
#define CPU_STUCK_NO_GRAN_STATUS 0x202

#define INIT_SCTLR_EL1_MMU_OFF	UL(0x30500800)
#define INIT_SCTLR_EL1_MMU_ON	UL(0x0200002034f4d91d)
#define INIT_SCTLR_EL2_MMU_OFF	UL(0x30c50830)
// EL1 is AArch64; pointer-authentication keys and instructions and tag
// accesses are not trapped.
#define HCR_HOST_NVHE_FLAGS	UL(0x0100030080000000)
#define HCR_E2H_BIT		34
#define INIT_PSTATE_EL1		0x3c5
#define INIT_PSTATE_EL2		0x3c9
#define CPTR_EL2_DEFAULT	0x33ff
#define CPTR_EL2_TZ_BIT		8
#define ZCR_ELx_LEN_MAX		0x1ff
#define PMSCR_EL2_INIT		0x50
#define MDCR_EL2_E2PB_OWN	0x3000
#define MDCR_EL2_E2TB_OWN	0x3000000
#define HDFGxTR_EL2_nPMSNEVFR	62

#define CPACR_EL1_FPEN		0x300000
#define MDSCR_EL1_TDCC		0x1000

#define TCR_EL1_BASE		UL(0x00400030b5593519)
#define TCR_EL1_MTE_FLAGS	UL(0x0410004000000000)
#define TCR_T0SZ_MASK		0x3f
#define TCR_IPS_SHIFT		32
#define TCR_HA_BIT		39
#define TCR_A64FX_CLEAR		(UL(3) << 53)
#define MIDR_FUJITSU_A64FX	0x460f0010
#define MIDR_VARIANT_LOW_BIT	(1 << 20)
#define GCR_EL1_INIT		0x1c000
#define IDMAP_T0SZ_DEFAULT	(64 - VA_BITS)

// Kernel stacks (16 KiB, aligned to 32 KiB) and the exception frame
// reserved at the top of the boot CPU's.
#define THREAD_SHIFT		14
#define THREAD_SIZE		16384
#define THREAD_ALIGN		32768
#define PT_REGS_SIZE		336

// Boot translation tables: a top-level page and two middle-level pages,
// enough for a range that crosses one 1 GiB boundary.
#define IDMAP_TABLES_SIZE	(3 * 4096)
#define INIT_TABLES_SIZE	(3 * 4096)

// EL2 stub hypercalls issued by the start-up code.
#define HVC_VHE_RESTART		3
#define HVC_STUB_ERR		0xbadca11

#ifndef __ASSEMBLY__
#include <zorka/types.h>

namespace zorka {

extern "C" {
extern u64 boot_regs[4];
extern phys_addr_t fdt_phys_addr;
extern u32 cpu_boot_modes[2];
extern u64 early_boot_status;
extern u64 vabits_actual;
extern u64 idmap_t0sz_bits;
}

inline bool is_kernel_in_hyp_mode()
{
#ifdef ZORKA_HOST
	extern bool host_kernel_in_hyp_mode;
	return host_kernel_in_hyp_mode;
#else
	u64 el;
	__asm__ __volatile__("mrs %0, CurrentEL" : "=r"(el));
	return el == (2 << 2);
#endif
}

} // namespace zorka
#endif
