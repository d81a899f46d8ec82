// strchr: the first byte equal to the low 8 bits of c, or NULL if the
// terminator comes first; for c == 0, the terminator itself.

#include <asm/assembler.h>

	.text

SYM_FUNC_START(strchr)
	bti	c
	and	w1, w1, #0xff
1:	ldrb	w2, [x0], #1
	cmp	w2, w1
	b.eq	2f
	cbnz	w2, 1b
	mov	x0, #0
	ret
2:	sub	x0, x0, #1
	ret
SYM_FUNC_END(strchr)
