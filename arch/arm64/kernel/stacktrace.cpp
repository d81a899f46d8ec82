// Walking the kernel's frame records across the task, IRQ and overflow
// stacks, with the progress rules that stop a corrupted chain.
#include <asm/irqflags.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <zorka/errno.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/sched.h>
#include <zorka/smp.h>
#include <zorka/version.h>
#include <zorka/panic.h>

namespace zorka {

enum stack_type {
	STACK_TYPE_UNKNOWN,
	STACK_TYPE_TASK,
	STACK_TYPE_IRQ,
	STACK_TYPE_OVERFLOW,
	STACK_TYPE_SDEI_NORMAL,
	STACK_TYPE_SDEI_CRITICAL,
	__NR_STACK_TYPES
};

struct stackframe {
	unsigned long fp;
	unsigned long pc;
	unsigned long stacks_done[1];
	unsigned long prev_fp;
	stack_type prev_type;
};

namespace {

bool on_stack(unsigned long sp, unsigned long low, unsigned long size)
{
	// The 16-byte record must lie wholly inside, without wrapping.
	return low && sp >= low && sp + 16 > sp && sp + 16 <= low + size;
}

stack_type find_stack(task_struct *tsk, unsigned long fp)
{
	if (on_stack(fp, (unsigned long)tsk->stack, THREAD_SIZE))
		return STACK_TYPE_TASK;
	if (tsk != current || (!preempt_count() && !arch_irqs_disabled()))
		return STACK_TYPE_UNKNOWN;
	unsigned cpu = smp_processor_id();
	if (on_stack(fp, (unsigned long)irq_stack + cpu * THREAD_ALIGN, IRQ_STACK_SIZE))
		return STACK_TYPE_IRQ;
	if (on_stack(fp, (unsigned long)overflow_stack + cpu * OVERFLOW_STACK_SIZE,
		     OVERFLOW_STACK_SIZE))
		return STACK_TYPE_OVERFLOW;
	return STACK_TYPE_UNKNOWN;
}

unsigned long strip_pac(unsigned long pc)
{
	constexpr unsigned long va_mask = (1UL << 39) - 1;
	return (pc & (1UL << 55)) ? pc | ~va_mask : pc & va_mask;
}

} // namespace

void start_backtrace(stackframe *frame, unsigned long fp, unsigned long pc)
{
	frame->fp = fp;
	frame->pc = pc;
	frame->stacks_done[0] = 0;
	frame->prev_fp = 0;
	frame->prev_type = STACK_TYPE_UNKNOWN;
}

int unwind_frame(task_struct *tsk, stackframe *frame)
{
	unsigned long fp = frame->fp;

	if (!tsk)
		tsk = current;
	// The final record: the top frame's stackframe member.
	if (fp == (unsigned long)tsk->stack + THREAD_SIZE - sizeof(pt_regs) +
		      __builtin_offsetof(pt_regs, stackframe))
		return -ENOENT;
	if (!fp)
		return -ENOENT;
	if (fp & 7)
		return -EINVAL;
	stack_type type = find_stack(tsk, fp);
	if (type == STACK_TYPE_UNKNOWN)
		return -EINVAL;
	if (frame->stacks_done[0] & (1UL << type))
		return -EINVAL;
	if (type == frame->prev_type) {
		if (fp <= frame->prev_fp)
			return -EINVAL;
	} else {
		frame->stacks_done[0] |= 1UL << frame->prev_type;
	}
	frame->prev_fp = fp;
	frame->prev_type = type;
	frame->fp = READ_ONCE(*(unsigned long *)fp);
	frame->pc = strip_pac(READ_ONCE(*(unsigned long *)(fp + 8)));
	return 0;
}

void dump_backtrace(pt_regs *regs, task_struct *tsk, const char *loglvl)
{
	stackframe frame;
	bool skip = regs != nullptr;

	if (regs && user_mode(regs))
		return;
	if (!tsk)
		tsk = current;
	if (!tsk->stack)
		return;
	start_backtrace(&frame, (unsigned long)__builtin_frame_address(0),
			(unsigned long)dump_backtrace);
	printk("%sCall trace:\n", loglvl);
	do {
		if (skip) {
			if (frame.fp == regs->regs[29]) {
				skip = false;
				printk("%s %pSb\n", loglvl, (void *)regs->pc);
			}
		} else {
			printk("%s %pSb\n", loglvl, (void *)frame.pc);
		}
	} while (!unwind_frame(tsk, &frame));
}

void show_regs_print_info(const char *log_lvl)
{
	printk("%sCPU: %d PID: %d Comm: %.20s %s%s %s %.*s%s\n", log_lvl, smp_processor_id(),
	       current->pid, current->comm, "", print_tainted(), "0.1.0", 1, "#", "");
}

void dump_stack_lvl(const char *log_lvl)
{
	unsigned long flags = arch_local_irq_save();
	show_regs_print_info(log_lvl);
	dump_backtrace(nullptr, nullptr, log_lvl);
	arch_local_irq_restore(flags);
}

void dump_stack()
{
	dump_stack_lvl(KERN_DEFAULT);
}

} // namespace zorka
