// The body shared by the two user copies. The including file defines the
// access macros ld1/ld2/ld4/ld8/ld16 and st1/st2/st4/st8/st16 (each taking
// the fix-up label, register(s) and offset; the user side's accesses are
// unprivileged and carry exception-table entries) and `retry_byte`.
//
// x0 = destination, x1 = source, x2 = count; returns the bytes not copied.
// Data moves in 64-byte units through two sets of eight registers so that
// the loads of the next unit are issued before the stores of the current.

dstin	.req	x0
src	.req	x1
count	.req	x2
dst	.req	x3
dend	.req	x4
tmp	.req	x15

	.macro	restore_regs
	ldp	x21, x22, [sp, #16]
	ldp	x19, x20, [sp], #48
	.endm

	.macro	ld64_a
	ld16	.Lfix_retry, x5, x6, 0
	ld16	.Lfix_retry, x7, x8, 16
	ld16	.Lfix_retry, x9, x10, 32
	ld16	.Lfix_retry, x11, x12, 48
	add	src, src, #64
	sub	count, count, #64
	.endm

	.macro	ld64_b
	ld16	.Lfix_retry, x13, x14, 0
	ld16	.Lfix_retry, x16, x17, 16
	ld16	.Lfix_retry, x19, x20, 32
	ld16	.Lfix_retry, x21, x22, 48
	add	src, src, #64
	sub	count, count, #64
	.endm

	.macro	st64_a
	st16	.Lfix_retry, x5, x6, 0
	st16	.Lfix_retry, x7, x8, 16
	st16	.Lfix_retry, x9, x10, 32
	st16	.Lfix_retry, x11, x12, 48
	add	dst, dst, #64
	.endm

	.macro	st64_b
	st16	.Lfix_retry, x13, x14, 0
	st16	.Lfix_retry, x16, x17, 16
	st16	.Lfix_retry, x19, x20, 32
	st16	.Lfix_retry, x21, x22, 48
	add	dst, dst, #64
	.endm

	bti	c
	// x19-x22 hold the second data set; the original source is kept for
	// the one-byte retry of the fix-up.
	stp	x19, x20, [sp, #-48]!
	stp	x21, x22, [sp, #16]
	str	src, [sp, #32]
	mov	dst, dstin
	add	dend, dstin, count
	cmp	count, #16
	b.lo	.Ltail15

	// Align the source to 16 bytes.
	neg	tmp, src
	ands	tmp, tmp, #15
	b.eq	.Laligned
	sub	count, count, tmp
	tbz	tmp, #0, 1f
	ld1	.Lfix_direct, w5, 0
	st1	.Lfix_direct, w5, 0
	add	src, src, #1
	add	dst, dst, #1
1:	tbz	tmp, #1, 2f
	ld2	.Lfix_retry, w5, 0
	st2	.Lfix_retry, w5, 0
	add	src, src, #2
	add	dst, dst, #2
2:	tbz	tmp, #2, 3f
	ld4	.Lfix_retry, w5, 0
	st4	.Lfix_retry, w5, 0
	add	src, src, #4
	add	dst, dst, #4
3:	tbz	tmp, #3, .Laligned
	ld8	.Lfix_retry, x5, 0
	st8	.Lfix_retry, x5, 0
	add	src, src, #8
	add	dst, dst, #8

.Laligned:
	cmp	count, #64
	b.hs	.Lge64

	// count < 64: 16, 32 or 48 bytes by bits 4-5, then the tail.
.Ltail63:
	ands	tmp, count, #0x30
	b.eq	.Ltail15
	cmp	tmp, #0x20
	b.lo	3f
	b.eq	2f
	ld16	.Lfix_retry, x5, x6, 0
	st16	.Lfix_retry, x5, x6, 0
	add	src, src, #16
	add	dst, dst, #16
2:	ld16	.Lfix_retry, x5, x6, 0
	st16	.Lfix_retry, x5, x6, 0
	add	src, src, #16
	add	dst, dst, #16
3:	ld16	.Lfix_retry, x5, x6, 0
	st16	.Lfix_retry, x5, x6, 0
	add	src, src, #16
	add	dst, dst, #16

	// 8, 4, 2 and 1 bytes by the low bits of count.
.Ltail15:
	tbz	count, #3, 1f
	ld8	.Lfix_retry, x5, 0
	st8	.Lfix_retry, x5, 0
	add	src, src, #8
	add	dst, dst, #8
1:	tbz	count, #2, 2f
	ld4	.Lfix_retry, w5, 0
	st4	.Lfix_retry, w5, 0
	add	src, src, #4
	add	dst, dst, #4
2:	tbz	count, #1, 3f
	ld2	.Lfix_retry, w5, 0
	st2	.Lfix_retry, w5, 0
	add	src, src, #2
	add	dst, dst, #2
3:	tbz	count, #0, 4f
	ld1	.Lfix_direct, w5, 0
	st1	.Lfix_direct, w5, 0
4:	mov	x0, #0
	restore_regs
	ret

.Lge64:
	cmp	count, #128
	b.hs	.Lloop
	ld64_a
	st64_a
	b	.Ltail63

	// Set A is loaded; count counts what follows it.
.Lloop:
	ld64_a
1:	cmp	count, #64
	b.lo	.Ldrain_a
	ld64_b
	st64_a
	cmp	count, #64
	b.lo	.Ldrain_b
	ld64_a
	st64_b
	b	1b
.Ldrain_a:
	st64_a
	b	.Ltail63
.Ldrain_b:
	st64_b
	b	.Ltail63

	// Nothing copied yet: one more try at a single byte, so that a copy
	// starting just before an inaccessible page still makes progress.
.Lfix_retry:
	cmp	dst, dstin
	b.ne	.Lfix_direct
	ldr	tmp, [sp, #32]
	retry_byte	.Lfix_direct
	add	dst, dst, #1
.Lfix_direct:
	sub	x0, dend, dst
	restore_regs
	ret
