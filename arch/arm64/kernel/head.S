/*
 * Image header and early start-up (first form).
 *
 * The boot loader jumps to offset 0 with the device tree's physical address
 * in x0, at EL2 or EL1, MMU and caches off. This first form drops to EL1,
 * installs a vector table that reports anything unexpected, maps the first
 * 512 GiB of the physical address space one to one (device memory below
 * 1 GiB, normal memory above, where RAM starts on QEMU virt), turns the MMU
 * on and calls start_kernel on the boot stack.
 */
#include <asm/assembler.h>
#include <asm/sysreg.h>

#define PSCI_0_2_FN_SYSTEM_OFF	0x84000008

/* 1 GiB level-1 block descriptors. */
#define PMD_SECT_NORMAL	(0x1 | (MT_NORMAL << 2) | (3 << 8) | (1 << 10))
#define PMD_SECT_DEVICE	(0x1 | (MT_DEVICE_nGnRnE << 2) | (1 << 10) | (3 << 53))

/* 39-bit input addresses for TTBR0, write-back walks, TTBR1 walks disabled. */
#define TCR_EL1_IDMAP	(25 | (1 << 8) | (1 << 10) | (3 << 12) | (1 << 23))

	.section ".head.text", "ax"
_head:
	b	primary_entry			// code0
	.long	0				// code1
	.quad	0				// text_offset: 2 MiB above a 2 MiB boundary of RAM
	.quad	__image_size			// image_size (non-zero: the loader honours text_offset)
	/*
	 * Flags: little endian, 4 KiB pages. Bit 3 stays clear while the image
	 * is linked at its load address: it must sit at the bottom of RAM.
	 */
	.quad	0x2
	.quad	0				// res2
	.quad	0				// res3
	.quad	0				// res4
	.ascii	"ARM\x64"			// magic
	.long	0				// res5
	.size	_head, . - _head

primary_entry:
	mov	x21, x0				// device tree
	mrs	x1, CurrentEL
	cmp	x1, #CurrentEL_EL2
	b.ne	1f
	bl	el2_to_el1
1:	msr	daifset, #0xf
	adr_l	x1, vectors
	msr	vbar_el1, x1
	isb

	/* Clear .bss and the page-table area. */
	adr_l	x1, __bss_start
	adr_l	x2, _end
2:	cmp	x1, x2
	b.hs	3f
	stp	xzr, xzr, [x1], #16
	b	2b
3:
	bl	create_idmap
	bl	enable_mmu

	adr_l	x1, init_stack_top
	mov	sp, x1
	mov	x29, xzr
	mov	x30, xzr
	str_l	x21, __fdt_pointer, x1
	bl	start_kernel
	b	machine_halt_loop

/*
 * Entered at EL2 (QEMU virt,virtualization=on): make EL1 an AArch64 EL1 with
 * access to the counter and timer and to FP/SIMD, leave a stub vector table
 * at EL2 and return to the caller at EL1.
 */
SYM_FUNC_START_LOCAL(el2_to_el1)
	mov	x1, #HCR_RW
	msr	hcr_el2, x1
	isb
	mrs	x1, cnthctl_el2
	orr	x1, x1, #3			// EL1PCTEN | EL1PCEN
	msr	cnthctl_el2, x1
	msr	cntvoff_el2, xzr
	mov	x1, #0x33ff			// CPTR_EL2: no traps
	mrs	x2, id_aa64pfr0_el1
	ubfx	x2, x2, #32, #4			// SVE
	cbz	x2, 1f
	bic	x1, x1, #(1 << 8)		// TZ: SVE reaches EL1
	msr	cptr_el2, x1
	isb
	mov	x2, #0x1ff			// ZCR_EL2: largest vector length
	msr	s3_4_c1_c2_0, x2
1:	msr	cptr_el2, x1
	msr	hstr_el2, xzr
	mov_q	x1, SCTLR_EL1_RES1
	msr	sctlr_el1, x1
	adr_l	x1, el2_stub_vectors
	msr	vbar_el2, x1
	mov	x1, #0x3c5			// EL1h, DAIF masked
	msr	spsr_el2, x1
	msr	elr_el2, lr
	isb
	eret
SYM_FUNC_END(el2_to_el1)

SYM_FUNC_START_LOCAL(create_idmap)
	adr_l	x0, idmap_pg_dir
	mov_q	x1, PMD_SECT_DEVICE
	str	x1, [x0]
	mov	x2, #1
	mov_q	x4, PMD_SECT_NORMAL
1:	lsl	x3, x2, #30
	orr	x3, x3, x4
	str	x3, [x0, x2, lsl #3]
	add	x2, x2, #1
	cmp	x2, #512
	b.lo	1b
	/* The table was written with the MMU off: drop stale cache lines. */
	dsb	sy
	add	x2, x0, #4096
2:	dc	ivac, x0
	add	x0, x0, #64
	cmp	x0, x2
	b.lo	2b
	dsb	sy
	ret
SYM_FUNC_END(create_idmap)

SYM_FUNC_START_LOCAL(enable_mmu)
	mov_q	x1, MAIR_EL1_SET
	msr	mair_el1, x1
	mov_q	x1, TCR_EL1_IDMAP
	mrs	x2, id_aa64mmfr0_el1
	ubfx	x2, x2, #0, #3			// PARange -> IPS
	bfi	x1, x2, #32, #3
	msr	tcr_el1, x1
	adr_l	x1, idmap_pg_dir
	msr	ttbr0_el1, x1
	isb
	tlbi	vmalle1
	dsb	nsh
	isb
	mov_q	x1, (SCTLR_EL1_RES1 | SCTLR_ELx_M | SCTLR_ELx_C | SCTLR_ELx_SA | SCTLR_ELx_I)
	msr	sctlr_el1, x1
	isb
	ic	iallu
	dsb	nsh
	isb
	ret
SYM_FUNC_END(enable_mmu)

	.text
/*
 * Nothing is expected to trap to EL2 yet: whatever does powers the machine
 * off rather than hang. PSCI is reached by SMC when EL2 exists.
 */
	.balign	2048
el2_stub_vectors:
	.rept	16
	.balign	128
	mov	x0, #(PSCI_0_2_FN_SYSTEM_OFF & 0xffff)
	movk	x0, #(PSCI_0_2_FN_SYSTEM_OFF >> 16), lsl #16
	smc	#0
	b	.
	.endr

	.bss
	.balign	16
init_stack:
	.space	16384
init_stack_top:
