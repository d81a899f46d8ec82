/*
 * Exception vector table (first form).
 *
 * Every exception is unexpected until the real entry code exists: each slot
 * moves to an emergency stack and reports the slot, the exception class, ELR
 * and FAR, then powers the machine off, so that nothing ever hangs silently.
 */
#include <asm/assembler.h>

	.section ".vectors", "ax"
	.balign	2048
	.globl	vectors
vectors:
	.irp	slot, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
	.balign	128
	adr_l	x0, emergency_stack_top
	mov	sp, x0
	mov	x29, xzr
	mov	x0, #\slot
	b	unexpected_exception
	.endr

	.text
SYM_FUNC_START(machine_halt_loop)
	msr	daifset, #0xf
1:	wfi
	b	1b
SYM_FUNC_END(machine_halt_loop)

	.bss
	.balign	16
emergency_stack:
	.space	8192
emergency_stack_top:
