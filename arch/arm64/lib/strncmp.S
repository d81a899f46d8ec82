// __pi_strncmp: the bounded string compare of the boot stub. As
// __pi_strcmp over at most n bytes; 0 when n is 0.
//
// Equally aligned strings are compared in aligned 8-byte words; in the
// last word the bytes beyond n are cleared in both and marked as ends.
// Mutually misaligned strings are compared byte by byte when n < 16;
// otherwise bytes until s1 is aligned, then words while at least 8 bytes
// are left (s2's load replaced by a byte step where it would cross into
// the next 4 KiB page), and bytes for the rest.

#include <asm/assembler.h>

src1	.req	x0
src2	.req	x1
limit	.req	x2
data1	.req	x3
data1w	.req	w3
data2	.req	x4
data2w	.req	w4
has_nul	.req	x5
diff	.req	x6
syndrome .req	x7
tmp1	.req	x8
tmp2	.req	x9
zeroones .req	x10
pos	.req	x11
limit_wd .req	x12
mask	.req	x13
endloop	.req	x14

	.text

SYM_FUNC_START(__pi_strncmp)
	bti	c
	cbz	limit, .Lret0
	mov	zeroones, #0x0101010101010101
	eor	tmp1, src1, src2
	tst	tmp1, #7
	b.ne	.Lmisaligned8
	ands	tmp1, src1, #7
	b.ne	.Lmutual_align

	// limit counts bytes from the first (aligned) word; limit_wd is the
	// number of words after the current one that hold bytes within it.
	sub	limit_wd, limit, #1
	lsr	limit_wd, limit_wd, #3
.Lloop_aligned:
	ldr	data1, [src1], #8
	ldr	data2, [src2], #8
.Lstart_realigned:
	subs	limit_wd, limit_wd, #1
	sub	tmp1, data1, zeroones
	orr	tmp2, data1, #0x7f7f7f7f7f7f7f7f
	eor	diff, data1, data2
	csinv	endloop, diff, xzr, pl	// the last word ends the loop
	bics	has_nul, tmp1, tmp2
	ccmp	endloop, #0, #0, eq
	b.eq	.Lloop_aligned

	tbz	limit_wd, #63, .Lnot_limit
	// The last word: bytes beyond the limit compare equal and end.
	ands	limit, limit, #7
	b.eq	.Lnot_limit		// all 8 bytes are within it
	lsl	limit, limit, #3
	mov	mask, #-1
	lsl	mask, mask, limit
	bic	data1, data1, mask
	bic	data2, data2, mask
	orr	has_nul, has_nul, mask
.Lnot_limit:
	orr	syndrome, diff, has_nul

	// The lowest non-zero byte of the syndrome is the first that differs
	// or ends: return the difference of the two bytes there.
.Lcal_result:
	rev	syndrome, syndrome
	clz	pos, syndrome
	bic	pos, pos, #7
	lsr	data1, data1, pos
	lsr	data2, data2, pos
	and	data1, data1, #0xff
	and	data2, data2, #0xff
	sub	w0, data1w, data2w
	ret

.Lmutual_align:
	// Same misalignment: start from the aligned words, force the bytes
	// before the strings to 0xff in both, and count them into the limit
	// (saturating: a huge n means no limit).
	bic	src1, src1, #7
	bic	src2, src2, #7
	adds	limit, limit, tmp1
	csinv	limit, limit, xzr, cc
	sub	limit_wd, limit, #1
	lsr	limit_wd, limit_wd, #3
	ldr	data1, [src1], #8
	ldr	data2, [src2], #8
	lsl	tmp1, tmp1, #3
	mov	tmp2, #-1
	lsl	tmp2, tmp2, tmp1
	orn	data1, data1, tmp2
	orn	data2, data2, tmp2
	b	.Lstart_realigned

.Lmisaligned8:
	cmp	limit, #16
	b.lo	.Ltiny

	// One byte; stop on a difference, on s1's terminator or at the limit
	// (a byte is always left here: the word loop leaves only with some).
.Lbyte_step:
	ldrb	data1w, [src1], #1
	ldrb	data2w, [src2], #1
	subs	limit, limit, #1
	ccmp	data1w, #1, #0, ne	// limit left: is s1's byte non-zero?
	ccmp	data1w, data2w, #0, hs	// and equal to s2's?
	b.ne	.Lbyte_result
	tst	src1, #7
	b.ne	.Lbyte_step

	// s1 aligned, s2 not: words while at least 8 bytes are left.
.Lloop_misaligned:
	cmp	limit, #8
	b.lo	.Lmisaligned_tail
	and	tmp1, src2, #0xff8
	eor	tmp1, tmp1, #0xff8
	cbz	tmp1, .Lbyte_step	// s2's word would cross a page
	ldr	data1, [src1], #8
	ldr	data2, [src2], #8
	sub	limit, limit, #8
	sub	tmp1, data1, zeroones
	orr	tmp2, data1, #0x7f7f7f7f7f7f7f7f
	eor	diff, data1, data2
	bic	has_nul, tmp1, tmp2
	orr	syndrome, diff, has_nul
	cbz	syndrome, .Lloop_misaligned
	b	.Lcal_result

.Lmisaligned_tail:
	cbnz	limit, .Ltiny
.Lret0:
	mov	w0, #0
	ret

	// Byte by byte to the end of the limit (limit > 0).
.Ltiny:
	ldrb	data1w, [src1], #1
	ldrb	data2w, [src2], #1
	subs	limit, limit, #1
	ccmp	data1w, #1, #0, ne
	ccmp	data1w, data2w, #0, hs
	b.eq	.Ltiny
.Lbyte_result:
	sub	w0, data1w, data2w
	ret
SYM_FUNC_END(__pi_strncmp)
