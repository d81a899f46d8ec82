// strlen: the number of bytes before the terminating zero.
//
// Reads aligned 16-byte blocks only, so no access leaves the block that
// holds the terminator. Each block is first put through the cheap test
// ((x - 0x01..) | (y - 0x01..)) & 0x80..80, which also fires for bytes of
// 0x80 and above; only then the exact zero-byte test
// (x - 0x01..) & ~(x | 0x7f..) decides, its lowest set bit marking the
// first zero byte. Bytes of the first block before the start are forced
// to 0xff so that they cannot match.

#include <asm/assembler.h>

srcin	.req	x0
src	.req	x1
data1	.req	x2
data2	.req	x3
has1	.req	x4
has2	.req	x5
tmp1	.req	x6
tmp2	.req	x7
tmp3	.req	x8
tmp4	.req	x9
zeroones .req	x10

	.text

SYM_FUNC_START(strlen)
	bti	c
	mov	zeroones, #0x0101010101010101
	bic	src, srcin, #15
	ldp	data1, data2, [src], #16
	ands	tmp1, srcin, #15
	b.eq	.Lcheck

	// Start inside the block: force the bytes before it to 0xff.
	lsl	tmp1, tmp1, #3		// bits before the start, 8..120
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
	b.eq	.Lloop
	// Maybe a zero byte: the exact test.
	orr	tmp2, data1, #0x7f7f7f7f7f7f7f7f
	bic	has1, tmp1, tmp2
	orr	tmp4, data2, #0x7f7f7f7f7f7f7f7f
	bic	has2, tmp3, tmp4
	orr	tmp2, has1, has2
	cbz	tmp2, .Lloop

	sub	src, src, #16		// the block holding the terminator
	sub	src, src, srcin
	cbnz	has1, 2f
	add	src, src, #8
	mov	has1, has2
2:	rev	has1, has1
	clz	has1, has1
	add	x0, src, has1, lsr #3
	ret
SYM_FUNC_END(strlen)
