// memchr: the first byte equal to the low 8 bits of c within n bytes.
//
// Whole 8-byte words are XORed with the replicated byte, so that a match
// becomes a zero byte, and tested with the zero-byte expression
// (x - 0x01..01) & ~(x | 0x7f..7f), whose lowest set bit marks the first
// zero byte. The last n % 8 bytes are tested one at a time.

#include <asm/assembler.h>

srcin	.req	x0
chrin	.req	w1
cntin	.req	x2
src	.req	x3
wordcnt	.req	x4
rep01	.req	x5
repchr	.req	x6
tmp1	.req	x7
tmp2	.req	x8
tmp3w	.req	w9

	.text

SYM_FUNC_START(memchr)
	bti	c
	and	chrin, chrin, #0xff
	mov	src, srcin
	lsr	wordcnt, cntin, #3
	and	cntin, cntin, #7	// bytes after the last whole word
	cbz	wordcnt, .Lbyte_loop
	mov	rep01, #0x0101010101010101
	mul	repchr, x1, rep01
.Lword_loop:
	ldr	tmp1, [src], #8
	eor	tmp1, tmp1, repchr
	sub	tmp2, tmp1, rep01
	orr	tmp1, tmp1, #0x7f7f7f7f7f7f7f7f
	bics	tmp1, tmp2, tmp1
	b.ne	.Lfound_in_word
	subs	wordcnt, wordcnt, #1
	b.ne	.Lword_loop
.Lbyte_loop:
	cbz	cntin, .Lnot_found
	ldrb	tmp3w, [src], #1
	sub	cntin, cntin, #1
	cmp	tmp3w, chrin
	b.ne	.Lbyte_loop
	sub	x0, src, #1
	ret
.Lnot_found:
	mov	x0, #0
	ret
.Lfound_in_word:
	// Byte index = leading zeros of the byte-reversed mask / 8.
	rev	tmp1, tmp1
	clz	tmp1, tmp1
	sub	src, src, #8
	add	x0, src, tmp1, lsr #3
	ret
SYM_FUNC_END(memchr)
