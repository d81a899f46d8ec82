// __arch_clear_user(addr, n): zero n bytes of user memory with unprivileged
// stores; returns the number of bytes not cleared.

#include <asm/assembler.h>

	.text

SYM_FUNC_START(__arch_clear_user)
	bti	c
	add	x2, x0, x1		// end
	cmp	x1, #8
	b.lo	.Lsmall
	sub	x3, x2, #8
	cmp	x0, x3
	b.hs	2f
1:	user_access .Lfix_ptr, sttr xzr, [x0]
	add	x0, x0, #8
	cmp	x0, x3
	b.lo	1b
	// The last 8 bytes, overlapping what was cleared already.
2:	user_access .Lfix_ptr, sttr xzr, [x3]
	mov	x0, #0
	ret

.Lsmall:
	tbz	x1, #2, 3f
	user_access .Lfix_ptr, sttr wzr, [x0]
	user_access .Lfix_ptr4, sttr wzr, [x2, #-4]
	mov	x0, #0
	ret
3:	tbz	x1, #1, 4f
	user_access .Lfix_ptr, sttrh wzr, [x0]
4:	tbz	x1, #0, 5f
	user_access .Lfix_last, sttrb wzr, [x2, #-1]
5:	mov	x0, #0
	ret

.Lfix_ptr:
	sub	x0, x2, x0
	ret
.Lfix_ptr4:
	sub	x0, x2, x0
	sub	x0, x0, #4
	ret
.Lfix_last:
	mov	x0, #1
	ret
SYM_FUNC_END(__arch_clear_user)
