// __pi_strcmp: the string compare of the boot stub, which cannot use the
// portable one. Returns 0 or the difference of the first differing bytes
// as unsigned values (also where one string ends first).
//
// With both strings equally aligned modulo 8 it compares aligned 8-byte
// words, the bytes before a misaligned start forced to 0xff in both. A
// word ends the loop when it differs or holds a zero byte of s1
// (zero-byte test (x - 0x01..) & ~(x | 0x7f..), exact in its lowest set
// bit); the first byte that differs or ends gives the result.
// Otherwise it compares bytes until s1 is aligned and then words, s1's
// aligned and s2's unaligned; s2's load would read up to 7 bytes past its
// terminator, so it is replaced by one byte step whenever it would cross
// into the next 4 KiB page.

#include <asm/assembler.h>

src1	.req	x0
src2	.req	x1
data1	.req	x2
data1w	.req	w2
data2	.req	x3
data2w	.req	w3
has_nul	.req	x4
diff	.req	x5
syndrome .req	x6
tmp1	.req	x7
tmp2	.req	x8
zeroones .req	x9
pos	.req	x10

	.text

SYM_FUNC_START(__pi_strcmp)
	bti	c
	mov	zeroones, #0x0101010101010101
	eor	tmp1, src1, src2
	tst	tmp1, #7
	b.ne	.Lmisaligned8
	ands	tmp1, src1, #7
	b.ne	.Lmutual_align

.Lloop_aligned:
	ldr	data1, [src1], #8
	ldr	data2, [src2], #8
.Lstart_realigned:
	sub	tmp1, data1, zeroones
	orr	tmp2, data1, #0x7f7f7f7f7f7f7f7f
	eor	diff, data1, data2
	bic	has_nul, tmp1, tmp2
	orr	syndrome, diff, has_nul
	cbz	syndrome, .Lloop_aligned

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
	// Same misalignment: start from the aligned words and force the
	// bytes before the strings to 0xff in both.
	bic	src1, src1, #7
	bic	src2, src2, #7
	ldr	data1, [src1], #8
	ldr	data2, [src2], #8
	lsl	tmp1, tmp1, #3
	mov	tmp2, #-1
	lsl	tmp2, tmp2, tmp1
	orn	data1, data1, tmp2
	orn	data2, data2, tmp2
	b	.Lstart_realigned

.Lmisaligned8:
	// One byte; stop on a difference or on s1's terminator.
.Lbyte_step:
	ldrb	data1w, [src1], #1
	ldrb	data2w, [src2], #1
	cmp	data1w, #1
	ccmp	data1w, data2w, #0, hs
	b.ne	.Lbyte_result
	tst	src1, #7
	b.ne	.Lbyte_step

	// s1 aligned, s2 not.
.Lloop_misaligned:
	and	tmp1, src2, #0xff8
	eor	tmp1, tmp1, #0xff8
	cbz	tmp1, .Lbyte_step	// s2's word would cross a page
	ldr	data1, [src1], #8
	ldr	data2, [src2], #8
	sub	tmp1, data1, zeroones
	orr	tmp2, data1, #0x7f7f7f7f7f7f7f7f
	eor	diff, data1, data2
	bic	has_nul, tmp1, tmp2
	orr	syndrome, diff, has_nul
	cbz	syndrome, .Lloop_misaligned
	b	.Lcal_result

.Lbyte_result:
	sub	w0, data1w, data2w
	ret
SYM_FUNC_END(__pi_strcmp)
