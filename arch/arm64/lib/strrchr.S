// strrchr: the last byte before the terminator equal to the low 8 bits
// of c, or NULL. The terminator is never matched, so c == 0 gives NULL.

#include <asm/assembler.h>

	.text

SYM_FUNC_START(strrchr)
	bti	c
	and	w1, w1, #0xff
	mov	x3, #0
1:	ldrb	w2, [x0], #1
	cbz	w2, 2f
	cmp	w2, w1
	b.ne	1b
	sub	x3, x0, #1
	b	1b
2:	mov	x0, x3
	ret
SYM_FUNC_END(strrchr)
