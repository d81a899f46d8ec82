// memcpy and memmove: one routine, correct for any overlap.
//
// Up to 128 bytes every load is issued before the first store, from the
// start and from the end of the range (overlapping in the middle), so
// the direction does not matter. Longer copies align the destination to
// 16 bytes and run a loop of 64 bytes per iteration whose loads run one
// iteration ahead of its stores; they run backward when the destination
// overlaps the source from above. No byte outside [src, src + n) is read.

#include <asm/assembler.h>

dstin	.req	x0
src	.req	x1
count	.req	x2
dst	.req	x3
srcend	.req	x4
dstend	.req	x5
A_l	.req	x6
A_lw	.req	w6
A_h	.req	x7
B_l	.req	x8
B_lw	.req	w8
B_h	.req	x9
C_l	.req	x10
C_lw	.req	w10
C_h	.req	x11
D_l	.req	x12
D_h	.req	x13
E_l	.req	x14
E_h	.req	x15
F_l	.req	x16
F_h	.req	x17
// The 65..128 byte case needs eight pairs in flight: the last two reuse
// registers whose values are dead by then.
G_l	.req	count
G_h	.req	dst
H_l	.req	src
H_h	.req	srcend
tmp1	.req	x14

	.text

SYM_FUNC_START(memcpy)
	bti	c
	add	srcend, src, count
	add	dstend, dstin, count
	cmp	count, #128
	b.hi	.Lcopy_long
	cmp	count, #32
	b.hi	.Lcopy33_128
	cmp	count, #16
	b.ls	.Lcopy0_16

	// 17..32 bytes.
	ldp	A_l, A_h, [src]
	ldp	D_l, D_h, [srcend, #-16]
	stp	A_l, A_h, [dstin]
	stp	D_l, D_h, [dstend, #-16]
	ret

	// 0..16 bytes.
.Lcopy0_16:
	cmp	count, #8
	b.lo	.Lcopy0_7
	ldr	A_l, [src]
	ldr	A_h, [srcend, #-8]
	str	A_l, [dstin]
	str	A_h, [dstend, #-8]
	ret
.Lcopy0_7:
	tbz	count, #2, .Lcopy0_3
	ldr	A_lw, [src]
	ldr	B_lw, [srcend, #-4]
	str	A_lw, [dstin]
	str	B_lw, [dstend, #-4]
	ret
	// 0..3 bytes: the bytes at 0, n/2 and n-1 (some of them the same).
.Lcopy0_3:
	cbz	count, .Ldone
	lsr	tmp1, count, #1
	ldrb	A_lw, [src]
	ldrb	B_lw, [src, tmp1]
	ldrb	C_lw, [srcend, #-1]
	strb	A_lw, [dstin]
	strb	B_lw, [dstin, tmp1]
	strb	C_lw, [dstend, #-1]
.Ldone:
	ret

	// 33..128 bytes: 32 (or 64) from the start, 32 or 64 from the end.
.Lcopy33_128:
	ldp	A_l, A_h, [src]
	ldp	B_l, B_h, [src, #16]
	ldp	C_l, C_h, [srcend, #-32]
	ldp	D_l, D_h, [srcend, #-16]
	cmp	count, #64
	b.hi	.Lcopy65_128
	stp	A_l, A_h, [dstin]
	stp	B_l, B_h, [dstin, #16]
	stp	C_l, C_h, [dstend, #-32]
	stp	D_l, D_h, [dstend, #-16]
	ret

.Lcopy65_128:
	ldp	E_l, E_h, [src, #32]
	ldp	F_l, F_h, [src, #48]
	cmp	count, #96
	b.ls	.Lcopy65_96
	ldp	G_l, G_h, [srcend, #-64]
	ldp	H_l, H_h, [srcend, #-48]	// overwrites srcend last
	stp	G_l, G_h, [dstend, #-64]
	stp	H_l, H_h, [dstend, #-48]
.Lcopy65_96:
	stp	A_l, A_h, [dstin]
	stp	B_l, B_h, [dstin, #16]
	stp	E_l, E_h, [dstin, #32]
	stp	F_l, F_h, [dstin, #48]
	stp	C_l, C_h, [dstend, #-32]
	stp	D_l, D_h, [dstend, #-16]
	ret

	// More than 128 bytes.
.Lcopy_long:
	sub	tmp1, dstin, src
	cbz	tmp1, .Ldone
	cmp	tmp1, count
	b.lo	.Lcopy_long_backward	// dst overlaps src from above

	// Forward. Copy the first 16 bytes, then continue from the next
	// 16-byte boundary of the destination: dst is dstin rounded down,
	// src moves back by the same amount and count forward. The loads
	// then run 64 bytes (one iteration) ahead of the stores.
	ldp	D_l, D_h, [src]
	and	tmp1, dstin, #15
	bic	dst, dstin, #15
	sub	src, src, tmp1
	add	count, count, tmp1	// bytes from dst to dstend
	ldp	A_l, A_h, [src, #16]
	stp	D_l, D_h, [dstin]
	ldp	B_l, B_h, [src, #32]
	ldp	C_l, C_h, [src, #48]
	ldp	D_l, D_h, [src, #64]!
	// A..D hold dst + 16 .. dst + 80. Loop while more than 64 bytes
	// lie beyond them; the last 64 bytes are then copied from the end.
	subs	count, count, #128 + 16
	b.ls	.Lcopy64_from_end
.Lloop64:
	stp	A_l, A_h, [dst, #16]
	ldp	A_l, A_h, [src, #16]
	stp	B_l, B_h, [dst, #32]
	ldp	B_l, B_h, [src, #32]
	stp	C_l, C_h, [dst, #48]
	ldp	C_l, C_h, [src, #48]
	stp	D_l, D_h, [dst, #64]!
	ldp	D_l, D_h, [src, #64]!
	subs	count, count, #64
	b.hi	.Lloop64
.Lcopy64_from_end:
	ldp	E_l, E_h, [srcend, #-64]
	stp	A_l, A_h, [dst, #16]
	ldp	A_l, A_h, [srcend, #-48]
	stp	B_l, B_h, [dst, #32]
	ldp	B_l, B_h, [srcend, #-32]
	stp	C_l, C_h, [dst, #48]
	ldp	C_l, C_h, [srcend, #-16]
	stp	D_l, D_h, [dst, #64]
	stp	E_l, E_h, [dstend, #-64]
	stp	A_l, A_h, [dstend, #-48]
	stp	B_l, B_h, [dstend, #-32]
	stp	C_l, C_h, [dstend, #-16]
	ret

	// Backward: the mirror image. Copy the last 16 bytes, align dstend
	// down to 16, loop downward, and copy the first 64 bytes last.
.Lcopy_long_backward:
	ldp	D_l, D_h, [srcend, #-16]
	and	tmp1, dstend, #15
	sub	srcend, srcend, tmp1
	sub	count, count, tmp1	// bytes from dstin to the aligned dstend
	ldp	A_l, A_h, [srcend, #-16]
	stp	D_l, D_h, [dstend, #-16]
	ldp	B_l, B_h, [srcend, #-32]
	ldp	C_l, C_h, [srcend, #-48]
	ldp	D_l, D_h, [srcend, #-64]!
	sub	dstend, dstend, tmp1
	// A..D hold dstend - 64 .. dstend. Loop while more than 64 bytes
	// lie below them; the first 64 bytes are then copied from the start.
	subs	count, count, #128
	b.ls	.Lcopy64_from_start
.Lloop64_backward:
	stp	A_l, A_h, [dstend, #-16]
	ldp	A_l, A_h, [srcend, #-16]
	stp	B_l, B_h, [dstend, #-32]
	ldp	B_l, B_h, [srcend, #-32]
	stp	C_l, C_h, [dstend, #-48]
	ldp	C_l, C_h, [srcend, #-48]
	stp	D_l, D_h, [dstend, #-64]!
	ldp	D_l, D_h, [srcend, #-64]!
	subs	count, count, #64
	b.hi	.Lloop64_backward
.Lcopy64_from_start:
	ldp	E_l, E_h, [src, #48]
	stp	A_l, A_h, [dstend, #-16]
	ldp	A_l, A_h, [src, #32]
	stp	B_l, B_h, [dstend, #-32]
	ldp	B_l, B_h, [src, #16]
	stp	C_l, C_h, [dstend, #-48]
	ldp	C_l, C_h, [src]
	stp	D_l, D_h, [dstend, #-64]
	stp	E_l, E_h, [dstin, #48]
	stp	A_l, A_h, [dstin, #32]
	stp	B_l, B_h, [dstin, #16]
	stp	C_l, C_h, [dstin]
	ret
SYM_FUNC_END(memcpy)

SYM_FUNC_ALIAS(memmove, memcpy)
SYM_FUNC_ALIAS(__memcpy, memcpy)
SYM_FUNC_ALIAS(__memmove, memcpy)
