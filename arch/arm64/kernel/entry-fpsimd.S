/*
 * Save and load of the 32 V registers, FPSR and FPCR in the layout of
 * user_fpsimd_state (528 bytes: V0..V31, then FPSR, FPCR).
 */
#include <asm/assembler.h>

	.arch	armv8-a+fp+simd

/* fpsimd_save_state(state) */
SYM_FUNC_START(fpsimd_save_state)
	stp	q0, q1, [x0, #16 * 0]
	stp	q2, q3, [x0, #16 * 2]
	stp	q4, q5, [x0, #16 * 4]
	stp	q6, q7, [x0, #16 * 6]
	stp	q8, q9, [x0, #16 * 8]
	stp	q10, q11, [x0, #16 * 10]
	stp	q12, q13, [x0, #16 * 12]
	stp	q14, q15, [x0, #16 * 14]
	stp	q16, q17, [x0, #16 * 16]
	stp	q18, q19, [x0, #16 * 18]
	stp	q20, q21, [x0, #16 * 20]
	stp	q22, q23, [x0, #16 * 22]
	stp	q24, q25, [x0, #16 * 24]
	stp	q26, q27, [x0, #16 * 26]
	stp	q28, q29, [x0, #16 * 28]
	stp	q30, q31, [x0, #16 * 30]
	mrs	x8, fpsr
	str	w8, [x0, #16 * 32]
	mrs	x8, fpcr
	str	w8, [x0, #16 * 32 + 4]
	ret
SYM_FUNC_END(fpsimd_save_state)

/* fpsimd_load_state(state): FPCR is written only when it changes. */
SYM_FUNC_START(fpsimd_load_state)
	ldp	q0, q1, [x0, #16 * 0]
	ldp	q2, q3, [x0, #16 * 2]
	ldp	q4, q5, [x0, #16 * 4]
	ldp	q6, q7, [x0, #16 * 6]
	ldp	q8, q9, [x0, #16 * 8]
	ldp	q10, q11, [x0, #16 * 10]
	ldp	q12, q13, [x0, #16 * 12]
	ldp	q14, q15, [x0, #16 * 14]
	ldp	q16, q17, [x0, #16 * 16]
	ldp	q18, q19, [x0, #16 * 18]
	ldp	q20, q21, [x0, #16 * 20]
	ldp	q22, q23, [x0, #16 * 22]
	ldp	q24, q25, [x0, #16 * 24]
	ldp	q26, q27, [x0, #16 * 26]
	ldp	q28, q29, [x0, #16 * 28]
	ldp	q30, q31, [x0, #16 * 30]
	ldr	w8, [x0, #16 * 32]
	msr	fpsr, x8
	ldr	w8, [x0, #16 * 32 + 4]
	mrs	x9, fpcr
	cmp	x8, x9
	b.eq	1f
	msr	fpcr, x8
1:	ret
SYM_FUNC_END(fpsimd_load_state)

/*
 * SVE register block of vector length VL: Z0..Z31 (VL bytes each), P0..P15
 * (VL/8 each), FFR (VL/8). The primitives take the address of FFR, 34 VL
 * from the start, and reach the rest with negative VL-scaled offsets.
 */
	.arch	armv8-a+sve

/* sve_save_state(ffr, fpsr): FPSR and FPCR go to fpsr[0] and fpsr[1]. */
SYM_FUNC_START(sve_save_state)
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	str	z\n, [x0, #(\n - 34), mul vl]
	.endr
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
	str	p\n, [x0, #(\n - 16), mul vl]
	.endr
	/* FFR passes through P0, which is reloaded after. */
	rdffr	p0.b
	str	p0, [x0]
	ldr	p0, [x0, #-16, mul vl]
	mrs	x8, fpsr
	str	w8, [x1]
	mrs	x8, fpcr
	str	w8, [x1, #4]
	ret
SYM_FUNC_END(sve_save_state)

/*
 * sve_load_state(ffr, fpsr, vq_minus_1): ZCR_EL1.LEN is set first (written
 * only when it changes), so that the block is read at its own length.
 */
SYM_FUNC_START(sve_load_state)
	mrs	x9, S3_0_C1_C2_0		// ZCR_EL1
	and	x10, x9, #~0x1ff
	orr	x10, x10, x2
	cmp	x9, x10
	b.eq	1f
	msr	S3_0_C1_C2_0, x10
	isb
1:
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	ldr	z\n, [x0, #(\n - 34), mul vl]
	.endr
	ldr	p0, [x0]
	wrffr	p0.b
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
	ldr	p\n, [x0, #(\n - 16), mul vl]
	.endr
	ldr	w8, [x1]
	msr	fpsr, x8
	ldr	w8, [x1, #4]
	mrs	x9, fpcr
	cmp	x8, x9
	b.eq	2f
	msr	fpcr, x8
2:	ret
SYM_FUNC_END(sve_load_state)
