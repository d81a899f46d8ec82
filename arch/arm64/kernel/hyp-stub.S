/*
 * The EL2 stub left behind when the kernel drops to EL1: just enough for
 * the hypercalls the start-up code issues, until a hypervisor replaces it.
 *
 * HVC #0 with x0 = HVC_VHE_RESTART asks to run the kernel at EL2 with the
 * host extensions. That is refused when the CPU lacks them or the
 * id_aa64mmfr1.vh override turns them off (the built-in command line does);
 * otherwise the stub answers HVC_STUB_ERR and the kernel stays at EL1.
 * Anything else that reaches EL2 powers the machine off rather than hang.
 */
#include <asm/assembler.h>
#include <asm/boot.h>
#include <asm/sysreg.h>

#define ESR_ELx_EC_HVC64	0x16
#define PSCI_0_2_FN_SYSTEM_OFF	0x84000008

	.text
	.balign	2048
	.globl	__hyp_stub_vectors
__hyp_stub_vectors:
	.rept	8
	.balign	128
	b	el2_unexpected			// from EL2 itself
	.endr
	.balign	128
	b	el1_sync			// from EL1, AArch64, synchronous
	.rept	7
	.balign	128
	b	el2_unexpected
	.endr

el1_sync:
	/* Only x0 may change for the caller: x1 is parked in TPIDR_EL2. */
	msr	tpidr_el2, x1
	mrs	x1, esr_el2
	lsr	x1, x1, #ESR_ELx_EC_SHIFT
	cmp	x1, #ESR_ELx_EC_HVC64
	b.ne	el2_unexpected
	cmp	x0, #HVC_VHE_RESTART
	b.ne	1f
	/* Host extensions wanted? The override lives at its physical address. */
	mrs	x1, id_aa64mmfr1_el1
	ubfx	x1, x1, #ID_AA64MMFR1_EL1_VH_SHIFT, #4
	cbz	x1, 2f
	adr_l	x1, id_aa64mmfr1_override
	ldr	x0, [x1, #8]			// mask
	ubfx	x0, x0, #ID_AA64MMFR1_EL1_VH_SHIFT, #4
	cbz	x0, 1f
	ldr	x0, [x1]			// val
	ubfx	x0, x0, #ID_AA64MMFR1_EL1_VH_SHIFT, #4
	cbz	x0, 2f
1:	mov_q	x0, HVC_STUB_ERR
	b	3f
2:	mov	x0, xzr
3:	mrs	x1, tpidr_el2
	eret

el2_unexpected:
	mov	x0, #(PSCI_0_2_FN_SYSTEM_OFF & 0xffff)
	movk	x0, #(PSCI_0_2_FN_SYSTEM_OFF >> 16), lsl #16
	smc	#0
1:	wfi
	b	1b
