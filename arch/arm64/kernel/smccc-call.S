// Firmware calls by the SMC Calling Convention: eight arguments in x0-x7,
// results in x0-x3 stored into an arm_smccc_res record.
//
//   __arm_smccc_smc(a0, ..., a7, res, quirk)	(res and quirk on the stack)
//   __arm_smccc_hvc(the same)
//
// On CPUs with SVE a patched slot first lets __arm_smccc_sve_check set the
// hint that no live SVE state needs preserving. x18 (the shadow call
// stack) is the kernel's own: it is kept across the call whatever the
// firmware does with it.

#include <asm/assembler.h>
#include <asm/alternative-macros.h>

#define RES_A0_OFFS	0
#define RES_A2_OFFS	16
#define QUIRK_ID_OFFS	0
#define QUIRK_STATE_OFFS 8
#define SMCCC_QUIRK_QCOM_A6 1

	.macro	SMCCC instr
	stp	x29, x30, [sp, #-32]!
	mov	x29, sp
	str	x18, [sp, #16]
	alternative_insn "nop", "bl __arm_smccc_sve_check", ARM64_SVE
	\instr	#0
	ldr	x18, [sp, #16]
	ldr	x4, [sp, #32]			// res
	stp	x0, x1, [x4, #RES_A0_OFFS]
	stp	x2, x3, [x4, #RES_A2_OFFS]
	ldr	x4, [sp, #40]			// quirk
	cbz	x4, 1f
	ldr	x9, [x4, #QUIRK_ID_OFFS]
	cmp	x9, #SMCCC_QUIRK_QCOM_A6
	b.ne	1f
	str	x6, [x4, #QUIRK_STATE_OFFS]
1:	ldp	x29, x30, [sp], #32
	ret
	.endm

SYM_FUNC_START(__arm_smccc_smc)
	SMCCC	smc
SYM_FUNC_END(__arm_smccc_smc)

SYM_FUNC_START(__arm_smccc_hvc)
	SMCCC	hvc
SYM_FUNC_END(__arm_smccc_hvc)

// Called from the patched slot with the call's arguments in x0-x7: passes
// the function id through smccc_sve_hint, keeping x1-x7.
SYM_FUNC_START(__arm_smccc_sve_check)
	stp	x29, x30, [sp, #-80]!
	mov	x29, sp
	stp	x1, x2, [sp, #16]
	stp	x3, x4, [sp, #32]
	stp	x5, x6, [sp, #48]
	str	x7, [sp, #64]
	bl	smccc_sve_hint
	ldp	x1, x2, [sp, #16]
	ldp	x3, x4, [sp, #32]
	ldp	x5, x6, [sp, #48]
	ldr	x7, [sp, #64]
	ldp	x29, x30, [sp], #80
	ret
SYM_FUNC_END(__arm_smccc_sve_check)
