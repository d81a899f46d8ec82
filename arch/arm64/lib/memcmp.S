// memcmp: compare n bytes as unsigned bytes.
//
// Differences found by comparing 8-byte words give -1 or +1: the words
// are byte-reversed so that an unsigned compare is decided by the first
// differing byte. The final byte loop of short compares (n < 8) gives
// the byte difference itself. Nothing outside the two ranges is read.

#include <asm/assembler.h>

src1	.req	x0
src2	.req	x1
limit	.req	x2
data1	.req	x3
data1w	.req	w3
data1h	.req	x4
data2	.req	x5
data2w	.req	w5
data2h	.req	x6
tmp1	.req	x7

	.text

SYM_FUNC_START(memcmp)
	bti	c
	cmp	limit, #8
	b.lo	.Lless8

	ldr	data1, [src1], #8
	ldr	data2, [src2], #8
	cmp	data1, data2
	b.ne	.Lword_differs
	subs	limit, limit, #8	// bytes left
	b.eq	.Lequal
	cmp	limit, #8
	b.hi	.Lmore16

	// 1..8 bytes left: compare the last 8 (overlapping what was done).
	add	src1, src1, limit
	add	src2, src2, limit
	ldr	data1, [src1, #-8]
	ldr	data2, [src2, #-8]
	cmp	data1, data2
	b.ne	.Lword_differs
	b	.Lequal

.Lmore16:
	ldr	data1, [src1], #8
	ldr	data2, [src2], #8
	cmp	data1, data2
	b.ne	.Lword_differs
	sub	limit, limit, #8	// bytes left after the first 16, > 0
	cmp	limit, #16
	b.ls	.Llast16
	cmp	limit, #96
	b.ls	.Lloop16

	// Long compare: align src1 down to 16 (re-comparing a few equal
	// bytes) so that its loads never straddle a 16-byte boundary.
	and	tmp1, src1, #15
	sub	src1, src1, tmp1
	sub	src2, src2, tmp1
	add	limit, limit, tmp1

	// 16 bytes per iteration while more than 16 are left.
.Lloop16:
	ldp	data1, data1h, [src1], #16
	ldp	data2, data2h, [src2], #16
	sub	limit, limit, #16
	cmp	data1, data2
	ccmp	data1h, data2h, #0, eq
	b.ne	.Lpair_differs
	cmp	limit, #16
	b.hi	.Lloop16

	// 1..16 bytes left: compare the last 16 (overlapping).
.Llast16:
	add	src1, src1, limit
	add	src2, src2, limit
	ldp	data1, data1h, [src1, #-16]
	ldp	data2, data2h, [src2, #-16]
	cmp	data1, data2
	ccmp	data1h, data2h, #0, eq
	b.eq	.Lequal
.Lpair_differs:
	cmp	data1, data2
	csel	data1, data1, data1h, ne
	csel	data2, data2, data2h, ne
	// data1 != data2: the lowest differing byte (memory order) decides.
.Lword_differs:
	rev	data1, data1
	rev	data2, data2
	cmp	data1, data2
	mov	w0, #1
	cneg	w0, w0, lo
	ret

	// 0..7 bytes: one 4-byte compare if n >= 4, then bytes.
.Lless8:
	tbz	limit, #2, .Lbytes
	ldr	data1w, [src1], #4
	ldr	data2w, [src2], #4
	cmp	data1w, data2w
	b.ne	.Lword_differs
	sub	limit, limit, #4
.Lbytes:
	cbz	limit, .Lequal
.Lbyte_loop:
	ldrb	data1w, [src1], #1
	ldrb	data2w, [src2], #1
	subs	data1w, data1w, data2w
	b.ne	.Lbyte_done
	subs	limit, limit, #1
	b.ne	.Lbyte_loop
.Lequal:
	mov	w0, #0
	ret
.Lbyte_done:
	mov	w0, data1w
	ret
SYM_FUNC_END(memcmp)
