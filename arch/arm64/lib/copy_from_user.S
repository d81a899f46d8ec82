// __arch_copy_from_user(to, from, n): copy n bytes from user memory with
// unprivileged loads; returns the number of bytes not copied.

#include <asm/assembler.h>

	.macro	ld1 fix, r, off
	user_access \fix, ldtrb \r, [x1, #\off]
	.endm
	.macro	ld2 fix, r, off
	user_access \fix, ldtrh \r, [x1, #\off]
	.endm
	.macro	ld4 fix, r, off
	user_access \fix, ldtr \r, [x1, #\off]
	.endm
	.macro	ld8 fix, r, off
	user_access \fix, ldtr \r, [x1, #\off]
	.endm
	// The unprivileged forms have no pair variant.
	.macro	ld16 fix, r1, r2, off
	user_access \fix, ldtr \r1, [x1, #\off]
	user_access \fix, ldtr \r2, [x1, #(\off + 8)]
	.endm

	.macro	st1 fix, r, off
	strb	\r, [x3, #\off]
	.endm
	.macro	st2 fix, r, off
	strh	\r, [x3, #\off]
	.endm
	.macro	st4 fix, r, off
	str	\r, [x3, #\off]
	.endm
	.macro	st8 fix, r, off
	str	\r, [x3, #\off]
	.endm
	.macro	st16 fix, r1, r2, off
	stp	\r1, \r2, [x3, #\off]
	.endm

	// x15 = the original source.
	.macro	retry_byte fix
	user_access \fix, ldtrb w5, [x15]
	strb	w5, [x0]
	.endm

	.text

SYM_FUNC_START(__arch_copy_from_user)
#include "copy_template.S"
SYM_FUNC_END(__arch_copy_from_user)
