// memset: fill n bytes with the low 8 bits of c.
//
// Short fills store 8, 4, 2 and 1 bytes by the bits of n. Longer ones
// store 16 bytes at the start, continue from the next 16-byte boundary
// in 64-byte steps, and end with one 16-byte store that finishes exactly
// at the end. Large zero fills use the cache-block zeroing instruction
// when DCZID_EL0 permits it and its block is a multiple of 64 bytes.

#include <asm/assembler.h>

dstin	.req	x0
val	.req	x1
valw	.req	w1
count	.req	x2
dst	.req	x3
dstend	.req	x4
rem	.req	x5
zva_len	.req	x6
zva_mask .req	x7
tmp1	.req	x8
tmp1w	.req	w8

	.text

SYM_FUNC_START(memset)
	bti	c
	and	valw, valw, #0xff
	orr	valw, valw, valw, lsl #8
	orr	valw, valw, valw, lsl #16
	orr	val, val, val, lsl #32
	add	dstend, dstin, count
	cmp	count, #15
	b.hi	.Lover15

	// 0..15 bytes.
	mov	dst, dstin
	tbz	count, #3, 1f
	str	val, [dst], #8
1:	tbz	count, #2, 2f
	str	valw, [dst], #4
2:	tbz	count, #1, 3f
	strh	valw, [dst], #2
3:	tbz	count, #0, 4f
	strb	valw, [dst]
4:	ret

.Lover15:
	stp	val, val, [dstin]
	bic	dst, dstin, #15
	add	dst, dst, #16
	sub	rem, dstend, dst	// 0 .. count - 1
	cbnz	val, .Lset_body
	cmp	count, #128
	b.hs	.Lzero_blocks

	// Fill [dst, dstend) with dst 16-byte aligned and rem = dstend - dst.
.Lset_body:
	cmp	rem, #64
	b.lo	.Lset_under64
.Lset64:
	stp	val, val, [dst]
	stp	val, val, [dst, #16]
	stp	val, val, [dst, #32]
	stp	val, val, [dst, #48]
	add	dst, dst, #64
	sub	rem, rem, #64
	cmp	rem, #64
	b.hs	.Lset64
.Lset_under64:
	tbz	rem, #5, 1f
	stp	val, val, [dst], #16
	stp	val, val, [dst], #16
1:	tbz	rem, #4, 2f
	stp	val, val, [dst], #16
2:	tst	rem, #15
	b.eq	3f
	stp	val, val, [dstend, #-16]
3:	ret

	// Zero fill of at least 128 bytes: try the cache-block zeroing.
.Lzero_blocks:
	mrs	tmp1, dczid_el0
	tbnz	tmp1w, #4, .Lset_body	// DZP: zeroing by block prohibited
	and	tmp1w, tmp1w, #15
	mov	zva_len, #4
	lsl	zva_len, zva_len, tmp1	// block size in bytes
	cmp	zva_len, #64
	b.lo	.Lset_body
	sub	zva_mask, zva_len, #1
	// Need at least one whole block after the first block boundary.
	add	tmp1, dst, zva_mask
	bic	tmp1, tmp1, zva_mask
	add	tmp1, tmp1, zva_len
	cmp	tmp1, dstend
	b.hi	.Lset_body
	// Reach the boundary in 64-byte steps: the first one from the
	// 16-byte aligned dst, the rest from 64-byte boundaries. None goes
	// past the boundary by more than 48 bytes, and a whole block follows.
	tst	dst, zva_mask
	b.eq	2f
	stp	xzr, xzr, [dst]
	stp	xzr, xzr, [dst, #16]
	stp	xzr, xzr, [dst, #32]
	stp	xzr, xzr, [dst, #48]
	add	dst, dst, #64
	bic	dst, dst, #63
1:	tst	dst, zva_mask
	b.eq	2f
	stp	xzr, xzr, [dst]
	stp	xzr, xzr, [dst, #16]
	stp	xzr, xzr, [dst, #32]
	stp	xzr, xzr, [dst, #48]
	add	dst, dst, #64
	b	1b
2:	sub	rem, dstend, dst
3:	dc	zva, dst
	add	dst, dst, zva_len
	sub	rem, rem, zva_len
	cmp	rem, zva_len
	b.hs	3b
	b	.Lset_body
SYM_FUNC_END(memset)

SYM_FUNC_ALIAS(__memset, memset)
