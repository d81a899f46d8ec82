// strnlen: min(strlen(s), maxlen), reading nothing when maxlen is 0.
//
// The aligned 16-byte block scheme of strlen, bounded by a count of the
// blocks that [s, s + maxlen) touches: no block past the one holding
// byte s + maxlen - 1 is read, and the result is clamped to maxlen.

#include <asm/assembler.h>

srcin	.req	x0
limit	.req	x1
src	.req	x2
blocks	.req	x3
data1	.req	x4
data2	.req	x5
has1	.req	x6
has2	.req	x7
tmp1	.req	x8
tmp2	.req	x9
tmp3	.req	x10
tmp4	.req	x11
zeroones .req	x12

	.text

SYM_FUNC_START(strnlen)
	bti	c
	cbz	limit, .Lret_limit
	mov	zeroones, #0x0101010101010101
	bic	src, srcin, #15
	and	tmp1, srcin, #15
	// Blocks after the first: (offset + maxlen - 1) / 16, saturated
	// when offset + maxlen overflows.
	adds	blocks, limit, tmp1
	csinv	blocks, blocks, xzr, cc
	sub	blocks, blocks, #1
	lsr	blocks, blocks, #4
	ldp	data1, data2, [src], #16
	cbz	tmp1, .Lcheck

	// Start inside the block: force the bytes before it to 0xff.
	lsl	tmp1, tmp1, #3
	mov	tmp2, #-1
	lsl	tmp2, tmp2, tmp1	// shift is taken mod 64
	tbnz	tmp1, #6, 1f
	orn	data1, data1, tmp2
	b	.Lcheck
1:	mov	data1, #-1
	orn	data2, data2, tmp2
	b	.Lcheck

.Lloop:
	ldp	data1, data2, [src], #16
.Lcheck:
	sub	tmp1, data1, zeroones
	sub	tmp3, data2, zeroones
	orr	tmp2, tmp1, tmp3
	tst	tmp2, #0x8080808080808080
	b.ne	.Lmaybe
.Lnext:
	cbz	blocks, .Lret_limit
	sub	blocks, blocks, #1
	b	.Lloop
.Lmaybe:
	orr	tmp2, data1, #0x7f7f7f7f7f7f7f7f
	bic	has1, tmp1, tmp2
	orr	tmp4, data2, #0x7f7f7f7f7f7f7f7f
	bic	has2, tmp3, tmp4
	orr	tmp2, has1, has2
	cbz	tmp2, .Lnext

	sub	src, src, #16
	sub	src, src, srcin
	cbnz	has1, 2f
	add	src, src, #8
	mov	has1, has2
2:	rev	has1, has1
	clz	has1, has1
	add	src, src, has1, lsr #3
	cmp	src, limit
	csel	x0, src, limit, lo
	ret
.Lret_limit:
	mov	x0, limit
	ret
SYM_FUNC_END(strnlen)
