// 128-bit shifts that the compiler calls: value in x0 (low) and x1
// (high), shift count 0..127 in w2 (an int: the upper half of x2 is
// not part of the argument), result in x0 and x1.

#include <asm/assembler.h>

	.text

SYM_FUNC_START(__ashlti3)
	bti	c
	cbz	w2, 1f
	mov	w3, #64
	subs	w3, w3, w2		// 64 - shift
	b.le	2f
	lsl	x1, x1, x2
	lsr	x3, x0, x3
	orr	x1, x1, x3
	lsl	x0, x0, x2
1:	ret
2:	neg	w3, w3			// shift - 64
	lsl	x1, x0, x3
	mov	x0, #0
	ret
SYM_FUNC_END(__ashlti3)

SYM_FUNC_START(__ashrti3)
	bti	c
	cbz	w2, 1f
	mov	w3, #64
	subs	w3, w3, w2
	b.le	2f
	lsr	x0, x0, x2
	lsl	x3, x1, x3
	orr	x0, x0, x3
	asr	x1, x1, x2
1:	ret
2:	neg	w3, w3
	asr	x0, x1, x3
	asr	x1, x1, #63
	ret
SYM_FUNC_END(__ashrti3)

SYM_FUNC_START(__lshrti3)
	bti	c
	cbz	w2, 1f
	mov	w3, #64
	subs	w3, w3, w2
	b.le	2f
	lsr	x0, x0, x2
	lsl	x3, x1, x3
	orr	x0, x0, x3
	lsr	x1, x1, x2
1:	ret
2:	neg	w3, w3
	lsr	x0, x1, x3
	mov	x1, #0
	ret
SYM_FUNC_END(__lshrti3)
