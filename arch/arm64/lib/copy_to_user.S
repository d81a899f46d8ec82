// __arch_copy_to_user(to, from, n): copy n bytes to user memory with
// unprivileged stores; returns the number of bytes not copied.

#include <asm/assembler.h>

	.macro	ld1 fix, r, off
	ldrb	\r, [x1, #\off]
	.endm
	.macro	ld2 fix, r, off
	ldrh	\r, [x1, #\off]
	.endm
	.macro	ld4 fix, r, off
	ldr	\r, [x1, #\off]
	.endm
	.macro	ld8 fix, r, off
	ldr	\r, [x1, #\off]
	.endm
	.macro	ld16 fix, r1, r2, off
	ldp	\r1, \r2, [x1, #\off]
	.endm

	.macro	st1 fix, r, off
	user_access \fix, sttrb \r, [x3, #\off]
	.endm
	.macro	st2 fix, r, off
	user_access \fix, sttrh \r, [x3, #\off]
	.endm
	.macro	st4 fix, r, off
	user_access \fix, sttr \r, [x3, #\off]
	.endm
	.macro	st8 fix, r, off
	user_access \fix, sttr \r, [x3, #\off]
	.endm
	// The unprivileged forms have no pair variant.
	.macro	st16 fix, r1, r2, off
	user_access \fix, sttr \r1, [x3, #\off]
	user_access \fix, sttr \r2, [x3, #(\off + 8)]
	.endm

	// x15 = the original source.
	.macro	retry_byte fix
	ldrb	w5, [x15]
	user_access \fix, sttrb w5, [x0]
	.endm

	.text

SYM_FUNC_START(__arch_copy_to_user)
#include "copy_template.S"
SYM_FUNC_END(__arch_copy_to_user)
