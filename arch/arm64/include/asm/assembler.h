/* Assembly helpers. */
#ifndef __ASM_ASSEMBLER_H
#define __ASM_ASSEMBLER_H

#ifdef __ASSEMBLY__

/* PC-relative address of a symbol anywhere within +/- 4 GiB. */
	.macro	adr_l, dst, sym
	adrp	\dst, \sym
	add	\dst, \dst, :lo12:\sym
	.endm

	.macro	ldr_l, dst, sym, tmp=
	adrp	\dst, \sym
	ldr	\dst, [\dst, :lo12:\sym]
	.endm

	.macro	str_l, src, sym, tmp
	adrp	\tmp, \sym
	str	\src, [\tmp, :lo12:\sym]
	.endm

/* A 64-bit constant in four instructions, usable before relocation. */
	.macro	mov_q, reg, val
	movz	\reg, #:abs_g3:\val
	movk	\reg, #:abs_g2_nc:\val
	movk	\reg, #:abs_g1_nc:\val
	movk	\reg, #:abs_g0_nc:\val
	.endm

/* System registers named by encoding (see SYS_* in sysreg.h). */
	.macro	mrs_s, rt, sreg
	mrs	\rt, \sreg
	.endm

	.macro	msr_s, sreg, rt
	msr	\sreg, \rt
	.endm

/* Before turning the MMU off: make sure earlier instructions are done. */
	.macro	pre_disable_mmu_workaround
	isb
	.endm

/*
 * One exception-table entry (include/zorka/extable.h): two offsets, each
 * relative to its own field, from the faulting instruction and to its fix-up.
 */
	.macro	_asm_extable, insn, fixup
	.pushsection	__ex_table, "a"
	.balign	4
	.long	(\insn - .)
	.long	(\fixup - .)
	.popsection
	.endm

/* A user-memory access whose fault resumes at `fixup`. */
	.macro	user_access, fixup, insn:vararg
9999:	\insn
	_asm_extable	9999b, \fixup
	.endm

#define SYM_FUNC_START(name)		\
	.globl name;			\
	.type name, %function;		\
	.balign 16;			\
	name:

#define SYM_FUNC_START_LOCAL(name)	\
	.type name, %function;		\
	.balign 16;			\
	name:

#define SYM_FUNC_END(name)		\
	.size name, . - name

/* A second name for a function; placed after its SYM_FUNC_END. */
#define SYM_FUNC_ALIAS(alias, name)	\
	.globl alias;			\
	.type alias, %function;		\
	.set alias, name;		\
	.size alias, . - name

#endif /* __ASSEMBLY__ */
#endif
