// call_checked(fn, a0, a1, a2): call fn(a0, a1, a2) and return its x0 and
// x1, checking that it kept the registers a call must preserve: x18 (the
// platform register, reserved in the kernel), x19-x29 and sp. Each
// register found changed sets bit n of call_checked_clobbers (bit 29
// also for a changed sp). FP/SIMD registers need no check: the routines
// are assembled with -mgeneral-regs-only, which rejects any use of them.

	.text
	.globl	call_checked
	.type	call_checked, %function
	.balign	16
call_checked:
	stp	x29, x30, [sp, #-112]!
	stp	x18, x19, [sp, #16]
	stp	x20, x21, [sp, #32]
	stp	x22, x23, [sp, #48]
	stp	x24, x25, [sp, #64]
	stp	x26, x27, [sp, #80]
	str	x28, [sp, #96]

	mov	x9, x0
	mov	x0, x1
	mov	x1, x2
	mov	x2, x3
	// Known values, checked after the call.
	mov	x18, #0x1818
	mov	x19, #0x1919
	mov	x20, #0x2020
	mov	x21, #0x2121
	mov	x22, #0x2222
	mov	x23, #0x2323
	mov	x24, #0x2424
	mov	x25, #0x2525
	mov	x26, #0x2626
	mov	x27, #0x2727
	mov	x28, #0x2828
	mov	x29, sp
	blr	x9

	mov	x10, #0
	mov	x11, #0x1818
	cmp	x18, x11
	cset	x12, ne
	orr	x10, x10, x12, lsl #18
	.irp	r, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28
	mov	x11, #0x\r\r
	cmp	x\r, x11
	cset	x12, ne
	orr	x10, x10, x12, lsl #\r
	.endr
	mov	x11, sp
	cmp	x29, x11
	cset	x12, ne
	orr	x10, x10, x12, lsl #29
	adrp	x11, call_checked_clobbers
	ldr	x12, [x11, :lo12:call_checked_clobbers]
	orr	x12, x12, x10
	str	x12, [x11, :lo12:call_checked_clobbers]

	ldp	x18, x19, [sp, #16]
	ldp	x20, x21, [sp, #32]
	ldp	x22, x23, [sp, #48]
	ldp	x24, x25, [sp, #64]
	ldp	x26, x27, [sp, #80]
	ldr	x28, [sp, #96]
	ldp	x29, x30, [sp], #112
	ret
	.size	call_checked, . - call_checked

	.bss
	.globl	call_checked_clobbers
	.balign	8
call_checked_clobbers:
	.quad	0
