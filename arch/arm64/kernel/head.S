/*
 * Image header and early start-up.
 *
 * The boot loader jumps to offset 0 with the device tree's physical address
 * in x0, at EL2 or EL1, MMU and caches off. Everything up to the MMU switch
 * runs from .idmap.text at its physical address and uses only PC-relative
 * addressing: the image is linked position-independent and its own
 * relocations are applied once the MMU is on.
 *
 * Registers kept across the primary path:
 *   x19  SCTLR_EL1 value with the MMU on     x20  SCTLR_EL1 with the MMU off
 *   x21  device tree (physical)              x23  randomisation offset
 *   x24  offset the RELR words were last moved to
 */
#include <asm/assembler.h>
#include <asm/boot.h>
#include <asm/image.h>
#include <asm/pgtable-hwdef.h>
#include <asm/sysreg.h>
#include <generated/asm-offsets.h>

#define R_AARCH64_RELATIVE	1027

	.section ".head.text", "ax"
_head:
	.long	ARM64_IMAGE_CODE0		// "MZ", and a compare without effect
	b	primary_entry			// code1
	.quad	0				// load offset
	.quad	__image_size			// image size (non-zero: 2 MiB load offset)
	.quad	ARM64_IMAGE_FLAGS
	.quad	0				// res2
	.quad	0				// res3
	.quad	0				// res4
	.long	ARM64_IMAGE_MAGIC
	.long	pe_header - _head		// PE header offset

#include "efi-header.S"

	.section ".idmap.text", "ax"

SYM_FUNC_START_LOCAL(primary_entry)
	/*
	 * Start the cycle counter from zero, counting at EL2 too, so that a
	 * benchmark can tell how far boot got (under -icount it counts
	 * instructions). Only with a PMU; x0-x3 are still the loader's.
	 */
	mrs	x5, id_aa64dfr0_el1
	ubfx	x5, x5, #8, #4
	cbz	x5, 1f
	cmp	x5, #0xf
	b.eq	1f
	mov	x5, #(1 << 27)			// PMCCFILTR_EL0.NSH
	msr	pmccfiltr_el0, x5
	mov	x5, #((1 << 2) | (1 << 0))	// PMCR_EL0.C | PMCR_EL0.E
	msr	pmcr_el0, x5
	mov	x5, #(1 << 31)
	msr	pmcntenset_el0, x5
	isb
1:	bl	preserve_boot_args
	bl	enter_kernel_el
	mov	x20, x0				// boot mode
	/* The loader may have placed us off a 2 MiB boundary: that part stays. */
	adrp	x23, _text
	and	x23, x23, #(MIN_KIMG_ALIGN - 1)
	mov	x24, xzr
	mov	w0, w20
	bl	set_cpu_boot_mode_flag
	bl	create_idmap
	bl	create_init_tables
	bl	cpu_setup_regs
	b	primary_switch
SYM_FUNC_END(primary_entry)

/*
 * Where a secondary CPU starts (the firmware's CPU_ON entry): the same
 * exception level and register set-up as the boot CPU, then the kernel's
 * own tables in TTBR1 and on to its idle task in secondary_switched.
 */
SYM_FUNC_START(secondary_entry_point)
	bl	enter_kernel_el
	bl	set_cpu_boot_mode_flag
	bl	cpu_setup_regs
	adrp	x1, kernel_top_table
	bl	enable_mmu
	ldr	x8, =secondary_switched
	br	x8
	.ltorg
SYM_FUNC_END(secondary_entry_point)

/* Keep x0-x3 for the boot-protocol check; the MMU is off, so clean up after. */
SYM_FUNC_START_LOCAL(preserve_boot_args)
	mov	x21, x0
	adr_l	x0, boot_regs
	stp	x21, x1, [x0]
	stp	x2, x3, [x0, #16]
	dmb	sy
	add	x1, x0, #32
	mov	x28, lr
	bl	dcache_inval_poc
	mov	lr, x28
	ret
SYM_FUNC_END(preserve_boot_args)

/*
 * Bring the CPU to EL1 with a defined EL2 behind it. Returns the boot mode
 * in w0, at EL1 (or, on a CPU that cannot leave the host extensions, at EL2
 * after asking the stub to finish that set-up).
 */
SYM_FUNC_START(enter_kernel_el)
	mrs	x0, CurrentEL
	cmp	x0, #CurrentEL_EL2
	b.eq	1f
	mov_q	x0, INIT_SCTLR_EL1_MMU_OFF
	msr	sctlr_el1, x0
	mov	w0, #BOOT_CPU_MODE_EL1
	mov	x1, #INIT_PSTATE_EL1
	msr	spsr_el1, x1
	msr	elr_el1, lr
	isb
	eret

1:	mov_q	x0, HCR_HOST_NVHE_FLAGS
	msr	hcr_el2, x0
	isb
	mov_q	x0, INIT_SCTLR_EL2_MMU_OFF
	msr	sctlr_el2, x0
	isb
	mov	x0, #3				// EL1PCTEN | EL1PCEN
	msr	cnthctl_el2, x0
	msr	cntvoff_el2, xzr

	/* Debug: PMU counters, profiling and trace buffers left to EL1. */
	mrs	x1, id_aa64dfr0_el1
	mov	x2, xzr				// MDCR_EL2
	ubfx	x0, x1, #ID_AA64DFR0_EL1_PMUVER_SHIFT, #4
	cbz	x0, 2f
	cmp	x0, #0xf			// IMPLEMENTATION DEFINED PMU
	b.eq	2f
	mrs	x0, pmcr_el0
	ubfx	x2, x0, #11, #5			// PMCR_EL0.N -> HPMN
2:	ubfx	x0, x1, #ID_AA64DFR0_EL1_PMSVER_SHIFT, #4
	cbz	x0, 3f
	mrs_s	x0, SYS_PMBIDR_EL1
	tbnz	x0, #PMBIDR_EL1_P_BIT, 3f
	mov	x0, #PMSCR_EL2_INIT
	msr_s	SYS_PMSCR_EL2, x0
	orr	x2, x2, #MDCR_EL2_E2PB_OWN
3:	ubfx	x0, x1, #ID_AA64DFR0_EL1_TRBE_SHIFT, #4
	cbz	x0, 4f
	mrs_s	x0, SYS_TRBIDR_EL1
	tbnz	x0, #TRBIDR_EL1_P_BIT, 4f
	orr	x2, x2, #MDCR_EL2_E2TB_OWN
4:	msr	mdcr_el2, x2

	/* Limited-ordering regions: none for EL1. */
	mrs	x1, id_aa64mmfr1_el1
	ubfx	x0, x1, #ID_AA64MMFR1_EL1_LO_SHIFT, #4
	cbz	x0, 5f
	msr_s	SYS_LORC_EL1, xzr
5:	msr	vttbr_el2, xzr

	/* GICv3 system registers usable from EL1; no virtual interrupts. */
	mrs	x1, id_aa64pfr0_el1
	ubfx	x0, x1, #ID_AA64PFR0_EL1_GIC_SHIFT, #4
	cbz	x0, 6f
	mrs_s	x0, SYS_ICC_SRE_EL2
	orr	x0, x0, #ICC_SRE_EL2_SRE
	orr	x0, x0, #ICC_SRE_EL2_ENABLE
	msr_s	SYS_ICC_SRE_EL2, x0
	isb
	mrs_s	x0, SYS_ICC_SRE_EL2
	tbz	x0, #0, 6f
	msr_s	SYS_ICH_HCR_EL2, xzr
6:	msr	hstr_el2, xzr

	/* MPAM: default partition, no traps. */
	ubfx	x0, x1, #ID_AA64PFR0_EL1_MPAM_SHIFT, #4
	cbz	x0, 7f
	msr_s	SYS_MPAM0_EL1, xzr
	msr_s	SYS_MPAM2_EL2, xzr
	msr_s	SYS_MPAM1_EL1, xzr
	mrs_s	x0, SYS_MPAMIDR_EL1
	tbz	x0, #MPAMIDR_EL1_HAS_HCR_BIT, 7f
	msr_s	SYS_MPAMHCR_EL2, xzr
7:	mrs	x0, midr_el1
	msr	vpidr_el2, x0
	mrs	x0, mpidr_el1
	msr	vmpidr_el2, x0

	/* Coprocessor traps off; SVE at its largest vector length. */
	mov	x0, #CPTR_EL2_DEFAULT
	ubfx	x2, x1, #ID_AA64PFR0_EL1_SVE_SHIFT, #4
	cbz	x2, 8f
	bic	x0, x0, #(1 << CPTR_EL2_TZ_BIT)
	msr	cptr_el2, x0
	isb
	mov	x0, #ZCR_ELx_LEN_MAX
	msr_s	SYS_ZCR_EL2, x0
	b	9f
8:	msr	cptr_el2, x0

	/* Fine-grained traps: none. */
9:	mrs	x0, id_aa64mmfr0_el1
	ubfx	x0, x0, #ID_AA64MMFR0_EL1_FGT_SHIFT, #4
	cbz	x0, 10f
	mov	x2, xzr
	mrs	x0, id_aa64dfr0_el1
	ubfx	x0, x0, #ID_AA64DFR0_EL1_PMSVER_SHIFT, #4
	cmp	x0, #3
	b.lo	11f
	orr	x2, x2, #(1 << HDFGxTR_EL2_nPMSNEVFR)
11:	msr_s	SYS_HDFGRTR_EL2, x2
	msr_s	SYS_HDFGWTR_EL2, x2
	msr_s	SYS_HFGRTR_EL2, xzr
	msr_s	SYS_HFGWTR_EL2, xzr
	msr_s	SYS_HFGITR_EL2, xzr
	ubfx	x0, x1, #ID_AA64PFR0_EL1_AMU_SHIFT, #4
	cbz	x0, 10f
	msr_s	SYS_HAFGRTR_EL2, xzr

10:	mov	x0, #INIT_PSTATE_EL1
	msr	spsr_el2, x0
	adr_l	x0, __hyp_stub_vectors
	msr	vbar_el2, x0
	isb

	mrs	x0, hcr_el2
	tbnz	x0, #HCR_E2H_BIT, 12f
	mov_q	x0, INIT_SCTLR_EL1_MMU_OFF
	msr	sctlr_el1, x0
	msr	elr_el2, lr
	mov	w0, #BOOT_CPU_MODE_EL2
	eret

	/* This CPU only runs with the host extensions: stay at EL2. */
12:	mov_q	x0, INIT_SCTLR_EL1_MMU_OFF
	msr_s	SYS_SCTLR_EL12, x0
	mov	x0, #INIT_PSTATE_EL2
	msr	spsr_el2, x0
	adr	x0, 13f
	msr	elr_el2, x0
	eret
13:	mov	x0, #HVC_VHE_RESTART
	hvc	#0
	mov	w0, #BOOT_CPU_MODE_EL2
	ret
SYM_FUNC_END(enter_kernel_el)

/* w0: boot mode. Word 0 records EL1 entries, word 1 EL2 entries. */
SYM_FUNC_START_LOCAL(set_cpu_boot_mode_flag)
	adr_l	x1, cpu_boot_modes
	cmp	w0, #BOOT_CPU_MODE_EL2
	b.ne	1f
	add	x1, x1, #4
1:	str	w0, [x1]
	dmb	sy
	dc	ivac, x1
	ret
SYM_FUNC_END(set_cpu_boot_mode_flag)

/*
 * Fill a table area (a top-level page followed by middle-level pages, one
 * per 1 GiB slot) with 2 MiB blocks mapping [x1, x2) onto x3.
 * x0 = area, x4 = block attributes. Clobbers x1-x3, x5-x10.
 */
SYM_FUNC_START_LOCAL(map_blocks)
	and	x1, x1, #~(SZ_2M - 1)
	and	x3, x3, #~(SZ_2M - 1)
	sub	x2, x2, #1
	ubfx	x5, x1, #PGDIR_SHIFT, #9	// first top-level slot
	ubfx	x6, x2, #PGDIR_SHIFT, #9	// last
	add	x7, x0, #4096
	mov	x8, x5
1:	orr	x9, x7, #PMD_TYPE_TABLE
	str	x9, [x0, x8, lsl #3]
	add	x7, x7, #4096
	add	x8, x8, #1
	cmp	x8, x6
	b.ls	1b
2:	ubfx	x8, x1, #PGDIR_SHIFT, #9
	sub	x8, x8, x5
	add	x8, x8, #1
	add	x8, x0, x8, lsl #12		// middle table of this slot
	ubfx	x9, x1, #PMD_SHIFT, #9
	orr	x10, x3, x4
	str	x10, [x8, x9, lsl #3]
	add	x1, x1, #SZ_2M
	add	x3, x3, #SZ_2M
	cmp	x1, x2
	b.ls	2b
	ret
SYM_FUNC_END(map_blocks)

/* Invalidate [x0, x0 + x1) and zero it, with the MMU off. */
SYM_FUNC_START_LOCAL(clear_tables)
	mov	x9, lr
	mov	x10, x0
	mov	x11, x1
	add	x1, x0, x1
	bl	dcache_inval_poc
	mov	x0, x10
	add	x1, x10, x11
1:	stp	xzr, xzr, [x0], #16
	stp	xzr, xzr, [x0], #16
	cmp	x0, x1
	b.lo	1b
	mov	lr, x9
	ret
SYM_FUNC_END(clear_tables)

/* The ID map: the ID-map text at its physical address. */
SYM_FUNC_START_LOCAL(create_idmap)
	mov	x28, lr
	adr_l	x0, idmap_tables
	mov	x1, #IDMAP_TABLES_SIZE
	bl	clear_tables
	mov	x0, #IDMAP_T0SZ_DEFAULT
	adr_l	x1, idmap_t0sz_bits
	str	x0, [x1]
	dmb	sy
	dc	ivac, x1
	adr_l	x0, idmap_tables
	adr_l	x1, __idmap_text_start
	adr_l	x2, __idmap_text_end
	mov	x3, x1
	mov	x4, #SWAPPER_BLOCK_FLAGS
	bl	map_blocks
	dmb	sy
	adr_l	x0, idmap_tables
	add	x1, x0, #IDMAP_TABLES_SIZE
	bl	dcache_inval_poc
	mov	lr, x28
	ret
SYM_FUNC_END(create_idmap)

/*
 * The first kernel map: the whole image at its link address plus x23, in
 * init_tables. Runs again, with the MMU off, when a late offset is chosen.
 */
SYM_FUNC_START_LOCAL(create_init_tables)
	mov	x28, lr
	adr_l	x0, init_tables
	mov	x1, #INIT_TABLES_SIZE
	bl	clear_tables
	adr_l	x0, reserved_tables
	mov	x1, #4096
	bl	clear_tables

	mov	x0, #VA_BITS
	adr_l	x1, vabits_actual
	str	x0, [x1]
	dmb	sy
	dc	ivac, x1

	adr_l	x0, init_tables
	mov_q	x1, KIMAGE_VADDR
	add	x1, x1, x23
	ldr	w2, =__image_size
	add	x2, x1, x2
	adrp	x3, _text
	mov	x4, #SWAPPER_BLOCK_FLAGS
	bl	map_blocks

	dmb	sy
	adr_l	x0, init_tables
	add	x1, x0, #INIT_TABLES_SIZE
	bl	dcache_inval_poc
	adr_l	x0, reserved_tables
	add	x1, x0, #4096
	bl	dcache_inval_poc
	mov	lr, x28
	ret
	.ltorg
SYM_FUNC_END(create_init_tables)

/*
 * Memory-system registers. Returns in x0 the SCTLR_EL1 value for turning
 * the MMU on.
 */
SYM_FUNC_START(cpu_setup_regs)
	tlbi	vmalle1
	dsb	nsh
	mov	x1, #CPACR_EL1_FPEN
	msr	cpacr_el1, x1
	mov	x1, #MDSCR_EL1_TDCC
	msr	mdscr_el1, x1
	isb
	msr	daifclr, #8			// debug exceptions
	mrs	x1, id_aa64dfr0_el1
	ubfx	x1, x1, #ID_AA64DFR0_EL1_PMUVER_SHIFT, #4
	cbz	x1, 1f
	cmp	x1, #0xf
	b.eq	1f
	msr	pmuserenr_el0, xzr
1:	mrs	x1, id_aa64pfr0_el1
	ubfx	x1, x1, #ID_AA64PFR0_EL1_AMU_SHIFT, #4
	cbz	x1, 2f
	msr_s	SYS_AMUSERENR_EL0, xzr

2:	mov_q	x5, MAIR_EL1_SET
	mov_q	x10, TCR_EL1_BASE
	/* Memory tagging: tagged normal memory and the tag generator. */
	mrs	x1, id_aa64pfr1_el1
	ubfx	x1, x1, #ID_AA64PFR1_EL1_MTE_SHIFT, #4
	cmp	x1, #2
	b.lo	3f
	mov	x1, #MAIR_TAGGED_MASK
	bic	x5, x5, x1
	mov	x1, #(MAIR_ATTR_NORMAL_TAGGED << (8 * MT_NORMAL_TAGGED))
	orr	x5, x5, x1
	mov	x1, #GCR_EL1_INIT
	msr_s	SYS_GCR_EL1, x1
	mrs	x1, cntvct_el0
	ands	x1, x1, #0xffff
	csinc	x1, x1, xzr, ne			// never a zero seed
	lsl	x1, x1, #8
	msr_s	SYS_RGSR_EL1, x1
	msr_s	SYS_TFSR_EL1, xzr
	msr_s	SYS_TFSRE0_EL1, xzr
	mov_q	x1, TCR_EL1_MTE_FLAGS
	orr	x10, x10, x1

	/* Fujitsu A64FX: no non-fault translation disables. */
3:	mrs	x1, midr_el1
	and	x1, x1, #~MIDR_VARIANT_LOW_BIT
	mov_q	x2, MIDR_FUJITSU_A64FX
	cmp	x1, x2
	b.ne	4f
	mov_q	x1, TCR_A64FX_CLEAR
	bic	x10, x10, x1

4:	ldr_l	x1, idmap_t0sz_bits
	bfi	x10, x1, #0, #6
	mrs	x1, id_aa64mmfr0_el1
	ubfx	x1, x1, #ID_AA64MMFR0_EL1_PARANGE_SHIFT, #4
	cmp	x1, #5
	mov	x2, #5
	csel	x1, x1, x2, ls
	bfi	x10, x1, #TCR_IPS_SHIFT, #3
	mrs	x1, id_aa64mmfr1_el1
	ubfx	x1, x1, #ID_AA64MMFR1_EL1_HAFDBS_SHIFT, #4
	cbz	x1, 5f
	orr	x10, x10, #(1 << TCR_HA_BIT)
5:	msr	mair_el1, x5
	msr	tcr_el1, x10
	mov_q	x0, INIT_SCTLR_EL1_MMU_ON
	ret
SYM_FUNC_END(cpu_setup_regs)

/*
 * x0 = SCTLR_EL1 value, x1 = physical address of the TTBR1 tables. The ID
 * map goes into TTBR0. A CPU without the 4 KiB granule parks here.
 */
SYM_FUNC_START(enable_mmu)
	mrs	x3, id_aa64mmfr0_el1
	ubfx	x3, x3, #ID_AA64MMFR0_EL1_TGRAN4_SHIFT, #4
	cmp	x3, #7
	b.hi	no_4k_granule
	adr_l	x3, early_boot_status
	str	xzr, [x3]
	dmb	sy
	dc	ivac, x3
	adr_l	x2, idmap_tables
	msr	ttbr0_el1, x2
	msr	ttbr1_el1, x1
	isb
	msr	sctlr_el1, x0
	isb
	ic	iallu
	dsb	nsh
	isb
	ret
SYM_FUNC_END(enable_mmu)

SYM_FUNC_START_LOCAL(no_4k_granule)
	adr_l	x0, early_boot_status
	mov	x1, #CPU_STUCK_NO_GRAN_STATUS
	str	x1, [x0]
	dmb	sy
	dc	ivac, x0
1:	wfe
	wfi
	b	1b
SYM_FUNC_END(no_4k_granule)

/*
 * Apply the image's relocations for offset x23, through the kernel map
 * (the MMU is on, we run from the ID map). RELA entries are absolute and
 * may be applied again; RELR words are moved by the change since x24.
 */
SYM_FUNC_START_LOCAL(relocate_kernel)
	mov_q	x11, KIMAGE_VADDR
	add	x11, x11, x23			// where _text runs now
	ldr	w9, =__rela_offset
	ldr	w10, =__rela_size
	add	x9, x9, x11
	add	x10, x9, x10
0:	cmp	x9, x10
	b.hs	1f
	ldp	x12, x13, [x9], #24
	ldur	x14, [x9, #-8]
	cmp	w13, #R_AARCH64_RELATIVE
	b.ne	0b
	add	x14, x14, x23
	str	x14, [x12, x23]
	b	0b

1:	sub	x15, x23, x24			// how far the RELR words move
	cbz	x15, 7f
	mov	x24, x23
	ldr	w9, =__relr_offset
	ldr	w10, =__relr_size
	add	x9, x9, x11
	add	x10, x9, x10
	mov	x16, xzr			// next address a bitmap covers
2:	cmp	x9, x10
	b.hs	7f
	ldr	x12, [x9], #8
	tbnz	x12, #0, 3f
	add	x16, x12, x23			// an address
	ldr	x13, [x16]
	add	x13, x13, x15
	str	x13, [x16], #8
	b	2b
3:	mov	x13, x16			// a bitmap of the next 63 words
4:	lsr	x12, x12, #1
	cbz	x12, 6f
	tbz	x12, #0, 5f
	ldr	x14, [x13]
	add	x14, x14, x15
	str	x14, [x13]
5:	add	x13, x13, #8
	b	4b
6:	add	x16, x16, #(63 * 8)
	b	2b
7:	ret
	.ltorg
SYM_FUNC_END(relocate_kernel)

SYM_FUNC_START_LOCAL(primary_switch)
	mov	x19, x0				// SCTLR_EL1, MMU on
	mrs	x20, sctlr_el1			// and off
	adrp	x1, init_tables
	bl	enable_mmu
	bl	relocate_kernel
	ldr	x8, =primary_switched		// relocated just now
	adrp	x0, _text
	blr	x8

	/*
	 * primary_switched came back with a randomised offset in x23: map the
	 * image again at its new place and restart there.
	 */
	pre_disable_mmu_workaround
	msr	sctlr_el1, x20
	isb
	bl	create_init_tables
	tlbi	vmalle1
	dsb	nsh
	isb
	mov	x0, x19
	adrp	x1, init_tables
	bl	enable_mmu
	bl	relocate_kernel
	ldr	x8, =primary_switched
	adrp	x0, _text
	br	x8
	.ltorg
SYM_FUNC_END(primary_switch)

/*
 * Swap TTBR1 to x0 with nothing live in it meanwhile: runs from the ID map
 * because the kernel's own mapping disappears for a moment.
 */
SYM_FUNC_START(idmap_cpu_replace_ttbr1)
	mrs	x2, daif
	msr	daifset, #0xf
	adrp	x1, reserved_tables
	msr	ttbr1_el1, x1
	isb
	tlbi	vmalle1
	dsb	nsh
	isb
	msr	ttbr1_el1, x0
	isb
	msr	daif, x2
	ret
SYM_FUNC_END(idmap_cpu_replace_ttbr1)

	.text
/*
 * Virtual addresses from here. x0 = physical address of the image. Runs
 * once, or twice when the first pass picks a randomised offset: everything
 * here must be safe to repeat.
 */
SYM_FUNC_START_LOCAL(primary_switched)
	mov	x22, x0
	mov	x25, lr				// the way back for a restart
	adr_l	x4, init_stack
	add	sp, x4, #THREAD_SIZE
	sub	sp, sp, #PT_REGS_SIZE
	/* The final frame record, where every task's chain ends: its top pt_regs' stackframe. */
	stp	xzr, xzr, [sp, #S_STACKFRAME]
	add	x29, sp, #S_STACKFRAME
	/* The boot task and its shadow call stack; no per-CPU areas yet. */
	adr_l	x4, init_task
	msr	sp_el0, x4
	msr	tpidr_el1, xzr
	adr_l	x18, init_shadow_call_stack
	adr_l	x8, vectors
	msr	vbar_el1, x8
	isb

	str_l	x21, fdt_phys_addr, x5
	ldr_l	x4, kimage_vaddr
	sub	x4, x4, x22
	str_l	x4, kimage_voffset, x5

	adr_l	x0, __bss_start
	adr_l	x1, __bss_stop
1:	cmp	x0, x1
	b.hs	2f
	stp	xzr, xzr, [x0], #16
	b	1b

2:	mov	x0, x21
	bl	early_fdt_map
	bl	init_feature_override

	/* A randomised offset is chosen once, on the first pass. */
	tst	x23, #~(MIN_KIMG_ALIGN - 1)
	b.ne	3f
	bl	kaslr_early_init
	cbz	x0, 3f
	orr	x23, x23, x0
	mov	lr, x25
	ret					// back to primary_switch

3:	bl	el2_vhe_upgrade
	bl	start_kernel
	brk	#0x800				// start_kernel never returns
SYM_FUNC_END(primary_switched)

/*
 * A secondary CPU with the MMU on: its idle task (secondary_data.task)
 * gives the stack, SP_EL0 and the shadow call stack.
 */
SYM_FUNC_START_LOCAL(secondary_switched)
	adr_l	x5, vectors
	msr	vbar_el1, x5
	isb
	adr_l	x0, secondary_data
	ldr	x2, [x0]			// the idle task
	cbz	x2, 1f
	msr	sp_el0, x2
	ldr	x3, [x2, #TSK_STACK]
	add	sp, x3, #THREAD_SIZE
	sub	sp, sp, #PT_REGS_SIZE
	stp	xzr, xzr, [sp, #S_STACKFRAME]
	add	x29, sp, #S_STACKFRAME
	ldr	x18, [x2, #TSK_TI_SCS_SP]
	bl	el2_vhe_upgrade
	bl	secondary_start_kernel
	brk	#0x800				// never returns
	/* The boot CPU gave up on us: park. */
1:	wfe
	wfi
	b	1b
SYM_FUNC_END(secondary_switched)

/*
 * Entered at EL2 but running at EL1: the stub restarts us at EL2 with the
 * host extensions when the CPU has them and they are not overridden.
 */
SYM_FUNC_START(el2_vhe_upgrade)
	adr_l	x0, cpu_boot_modes
	ldr	w0, [x0]
	cmp	w0, #BOOT_CPU_MODE_EL2
	b.ne	1f
	mrs	x0, CurrentEL
	cmp	x0, #CurrentEL_EL2
	b.eq	1f
	mov	x0, #HVC_VHE_RESTART
	hvc	#0
1:	ret
SYM_FUNC_END(el2_vhe_upgrade)

	.data
	.balign	8
	.globl	boot_regs, fdt_phys_addr, cpu_boot_modes, early_boot_status
	.globl	vabits_actual, idmap_t0sz_bits, kimage_vaddr, kimage_voffset
	/* Written with the MMU off: kept out of .bss, which is cleared later. */
boot_regs:		.quad	0, 0, 0, 0
fdt_phys_addr:		.quad	0
cpu_boot_modes:		.long	BOOT_CPU_MODE_EL2, BOOT_CPU_MODE_EL1
early_boot_status:	.quad	0
vabits_actual:		.quad	0
idmap_t0sz_bits:	.quad	IDMAP_T0SZ_DEFAULT
kimage_vaddr:		.quad	_text
kimage_voffset:		.quad	0

	/* The boot CPU's stack; outside .bss, which is cleared while it is in use. */
	.section ".initstack", "aw", %nobits
	.balign	THREAD_ALIGN
	.globl	init_stack
init_stack:
	.space	THREAD_SIZE
