/*
 * Exception vectors, kernel entry and exit.
 *
 * Every slot builds a pt_regs frame on the current stack (or on this CPU's
 * overflow stack when the kernel stack has overflowed) and calls its C++
 * handler with the frame; the handlers return to the exit path of the level
 * the exception came from.
 *
 * Per-CPU stacks are arrays indexed by CPU number until per-CPU areas exist;
 * only the boot CPU runs, so the assembly uses CPU 0's.
 */
#include <asm/assembler.h>
#include <asm/boot.h>
#include <generated/asm-offsets.h>

#define OVERFLOW_STACK_SHIFT	12
#define OVERFLOW_STACK_SIZE	(1 << OVERFLOW_STACK_SHIFT)
#define IRQ_STACK_SIZE		THREAD_SIZE

	.macro	kernel_ventry, el, ht, regsize, label
	.balign	128
	.if	\el == 0
	/* Entered at +4 from the isolation trampoline, which parked x30. */
	b	.Lskip_tramp_\@
	.if	\regsize == 64
	mrs	x30, tpidrro_el0
	msr	tpidrro_el0, xzr
	.else
	mov	x30, xzr
	.endif
.Lskip_tramp_\@:
	.endif
	sub	sp, sp, #S_FRAME_SIZE
	/* Test bit 14 of the new SP without a free register. */
	add	sp, sp, x0
	sub	x0, sp, x0
	tbnz	x0, #THREAD_SHIFT, 0f
	sub	x0, sp, x0
	sub	sp, sp, x0
	b	el\el\ht\()_\regsize\()_\label
0:
	/* Overflowed: park SP and x0, move to this CPU's overflow stack. */
	msr	tpidr_el0, x0
	sub	x0, sp, x0
	msr	tpidrro_el0, x0
	/*
	 * SP is the only other free register: it holds the per-CPU offset
	 * while this CPU's number (zorka::cpu_number) is read, then the
	 * offset of its slot.
	 */
	mrs	x0, tpidr_el1
	mov	sp, x0
	adr_l	x0, _ZN5zorka10cpu_numberE
	ldr	w0, [sp, x0]
	lsl	x0, x0, #OVERFLOW_STACK_SHIFT
	mov	sp, x0
	adr_l	x0, overflow_stack + OVERFLOW_STACK_SIZE
	add	sp, sp, x0
	mrs	x0, tpidr_el0
	sub	x0, sp, x0
	tst	x0, #~(OVERFLOW_STACK_SIZE - 1)
	b.ne	__bad_stack
	/* Already on the overflow stack, with room: carry on there. */
	sub	sp, sp, x0
	mrs	x0, tpidrro_el0
	b	el\el\ht\()_\regsize\()_\label
	.endm

	.macro	kernel_entry, el, regsize = 64
	.if	\regsize == 32
	mov	w0, w0
	.endif
	stp	x0, x1, [sp, #16 * 0]
	stp	x2, x3, [sp, #16 * 1]
	stp	x4, x5, [sp, #16 * 2]
	stp	x6, x7, [sp, #16 * 3]
	stp	x8, x9, [sp, #16 * 4]
	stp	x10, x11, [sp, #16 * 5]
	stp	x12, x13, [sp, #16 * 6]
	stp	x14, x15, [sp, #16 * 7]
	stp	x16, x17, [sp, #16 * 8]
	stp	x18, x19, [sp, #16 * 9]
	stp	x20, x21, [sp, #16 * 10]
	stp	x22, x23, [sp, #16 * 11]
	stp	x24, x25, [sp, #16 * 12]
	stp	x26, x27, [sp, #16 * 13]
	stp	x28, x29, [sp, #16 * 14]

	.if	\el == 0
	/* No user value may reach speculative kernel paths. */
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29
	mov	x\n, xzr
	.endr
	mrs	x21, sp_el0
	adr_l	x28, __entry_task
	ldr	x28, [x28]
	msr	sp_el0, x28
	ldr	x19, [x28, #TSK_TI_FLAGS]
	tbz	x19, #21, 1f			// THREAD_FLAG_STEP
	mrs	x0, mdscr_el1
	bic	x0, x0, #1			// no user step inside the kernel
	msr	mdscr_el1, x0
	isb
1:	ldr	x18, [x28, #TSK_TI_SCS_SP]	// the task's shadow call stack
	.else
	add	x21, sp, #S_FRAME_SIZE
	mrs	x28, sp_el0
	.endif
	mrs	x22, elr_el1
	mrs	x23, spsr_el1
	stp	x30, x21, [sp, #S_LR]
	/* Frame record: {x29, ELR} links the unwinder through; {0, 0} ends it. */
	.if	\el == 0
	stp	xzr, xzr, [sp, #S_STACKFRAME]
	.else
	stp	x29, x22, [sp, #S_STACKFRAME]
	.endif
	add	x29, sp, #S_STACKFRAME
	stp	x22, x23, [sp, #S_PC]
	.if	\el == 0
	mov	w21, #-1
	str	w21, [sp, #S_SYSCALLNO]
	.endif
	.endm

	.macro	kernel_exit, el
	msr	daifset, #0xf
	ldp	x21, x22, [sp, #S_PC]
	.if	\el == 0
	ldr	x19, [x28, #TSK_TI_FLAGS]
	tbz	x19, #21, 1f			// THREAD_FLAG_STEP
	mrs	x0, mdscr_el1
	orr	x0, x0, #1
	msr	mdscr_el1, x0
1:	ldr	x23, [sp, #S_SP]
	msr	sp_el0, x23
	str	x18, [x28, #TSK_TI_SCS_SP]
	.endif
	msr	elr_el1, x21
	msr	spsr_el1, x22
	ldp	x0, x1, [sp, #16 * 0]
	ldp	x2, x3, [sp, #16 * 1]
	ldp	x4, x5, [sp, #16 * 2]
	ldp	x6, x7, [sp, #16 * 3]
	ldp	x8, x9, [sp, #16 * 4]
	ldp	x10, x11, [sp, #16 * 5]
	ldp	x12, x13, [sp, #16 * 6]
	ldp	x14, x15, [sp, #16 * 7]
	ldp	x16, x17, [sp, #16 * 8]
	ldp	x18, x19, [sp, #16 * 9]
	ldp	x20, x21, [sp, #16 * 10]
	ldp	x22, x23, [sp, #16 * 11]
	ldp	x24, x25, [sp, #16 * 12]
	ldp	x26, x27, [sp, #16 * 13]
	ldp	x28, x29, [sp, #16 * 14]
	ldr	x30, [sp, #S_LR]
	add	sp, sp, #S_FRAME_SIZE
	eret
	dsb	nsh
	isb
	.endm

	.section ".vectors", "ax"
	.balign	2048
	.globl	vectors
vectors:
	kernel_ventry	1, t, 64, sync
	kernel_ventry	1, t, 64, irq
	kernel_ventry	1, t, 64, fiq
	kernel_ventry	1, t, 64, error
	kernel_ventry	1, h, 64, sync
	kernel_ventry	1, h, 64, irq
	kernel_ventry	1, h, 64, fiq
	kernel_ventry	1, h, 64, error
	kernel_ventry	0, t, 64, sync
	kernel_ventry	0, t, 64, irq
	kernel_ventry	0, t, 64, fiq
	kernel_ventry	0, t, 64, error
	kernel_ventry	0, t, 32, sync
	kernel_ventry	0, t, 32, irq
	kernel_ventry	0, t, 32, fiq
	kernel_ventry	0, t, 32, error
	.org	vectors + 2048

	.text
	.macro	entry_handler, el, ht, regsize, label
SYM_FUNC_START_LOCAL(el\el\ht\()_\regsize\()_\label)
	kernel_entry	\el, \regsize
	mov	x0, sp
	bl	el\el\ht\()_\regsize\()_\label\()_handler
	.if	\el == 0
	b	ret_to_user
	.else
	b	ret_to_kernel
	.endif
SYM_FUNC_END(el\el\ht\()_\regsize\()_\label)
	.endm

	entry_handler	1, t, 64, sync
	entry_handler	1, t, 64, irq
	entry_handler	1, t, 64, fiq
	entry_handler	1, t, 64, error
	entry_handler	1, h, 64, sync
	entry_handler	1, h, 64, irq
	entry_handler	1, h, 64, fiq
	entry_handler	1, h, 64, error
	entry_handler	0, t, 64, sync
	entry_handler	0, t, 64, irq
	entry_handler	0, t, 64, fiq
	entry_handler	0, t, 64, error
	entry_handler	0, t, 32, sync
	entry_handler	0, t, 32, irq
	entry_handler	0, t, 32, fiq
	entry_handler	0, t, 32, error

SYM_FUNC_START_LOCAL(ret_to_kernel)
	kernel_exit	1
SYM_FUNC_END(ret_to_kernel)

SYM_FUNC_START_LOCAL(ret_to_user)
	kernel_exit	0
SYM_FUNC_END(ret_to_user)

/* The return-to-user work for paths that reach the exit without a handler. */
SYM_FUNC_START(asm_exit_to_user_mode)
	mov	x0, sp
	bl	exit_to_user_mode_prepare
	b	ret_to_user
SYM_FUNC_END(asm_exit_to_user_mode)

/* A full EL1 frame on the overflow stack; the SP field is the parked one. */
SYM_FUNC_START_LOCAL(__bad_stack)
	mrs	x0, tpidrro_el0
	sub	sp, sp, #S_FRAME_SIZE
	kernel_entry	1
	mrs	x0, tpidr_el0
	add	x0, x0, #S_FRAME_SIZE
	str	x0, [sp, #S_SP]
	mov	x0, sp
	bl	handle_bad_stack
	brk	#0x800				// never returns
SYM_FUNC_END(__bad_stack)

/*
 * run_on_irq_stack(regs, handler, stack_top, scs): the handler runs on this
 * CPU's IRQ stack (SP = stack_top) and IRQ shadow call stack (x18 = scs).
 */
SYM_FUNC_START(run_on_irq_stack)
	str	x18, [sp, #-16]!
	mov	x18, x3
	stp	x29, x30, [sp, #-16]!
	mov	x29, sp
	mov	sp, x2
	blr	x1
	mov	sp, x29
	ldp	x29, x30, [sp], #16
	ldr	x18, [sp], #16
	ret
SYM_FUNC_END(run_on_irq_stack)

SYM_FUNC_START(machine_halt_loop)
	msr	daifset, #0xf
1:	wfi
	b	1b
SYM_FUNC_END(machine_halt_loop)

	.bss
	.balign	16
	.globl	overflow_stack
overflow_stack:
	.space	OVERFLOW_STACK_SIZE * NR_CPUS_ASM
	/* 32 KiB apart, so that bit 14 of an IRQ-stack SP is clear. */
	.balign	THREAD_ALIGN
	.globl	irq_stack
irq_stack:
	.space	THREAD_ALIGN * NR_CPUS_ASM
	.balign	16
	.globl	irq_shadow_call_stack
irq_shadow_call_stack:
	.space	SCS_SIZE_ASM * NR_CPUS_ASM

	.text

/*
 * switch_cpu_context(prev, next): save the callee-saved registers, frame
 * pointer, stack pointer and return address of prev, load next's, make next
 * current (SP_EL0) with its shadow call stack, and return into next with
 * x0 = prev.
 */
SYM_FUNC_START(switch_cpu_context)
	mov	x10, #THREAD_CPU_CONTEXT
	add	x8, x0, x10
	mov	x9, sp
	stp	x19, x20, [x8], #16
	stp	x21, x22, [x8], #16
	stp	x23, x24, [x8], #16
	stp	x25, x26, [x8], #16
	stp	x27, x28, [x8], #16
	stp	x29, x9, [x8], #16
	str	x30, [x8]
	add	x8, x1, x10
	ldp	x19, x20, [x8], #16
	ldp	x21, x22, [x8], #16
	ldp	x23, x24, [x8], #16
	ldp	x25, x26, [x8], #16
	ldp	x27, x28, [x8], #16
	ldp	x29, x9, [x8], #16
	ldr	x30, [x8]
	mov	sp, x9
	msr	sp_el0, x1
	str	x18, [x0, #TSK_TI_SCS_SP]
	ldr	x18, [x1, #TSK_TI_SCS_SP]
	ret
SYM_FUNC_END(switch_cpu_context)

/*
 * First code of a new task, entered from switch_cpu_context with x0 = the
 * previous task, x19 = the kernel thread's function (0 for a user task) and
 * x20 = its argument.
 */
SYM_FUNC_START(fork_return_path)
	bl	schedule_tail
	cbz	x19, 1f
	mov	x0, x20
	blr	x19
1:	mrs	x28, sp_el0
	b	asm_exit_to_user_mode
SYM_FUNC_END(fork_return_path)
