// Walking the kernel's frame records across the task, IRQ and overflow
// stacks, with the progress rules that stop a corrupted chain.
#include <asm/irqflags.h>
#include <asm/stacktrace.h>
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

namespace {

// The stacks a step from tsk's chain may use: its own, and this CPU's IRQ
// and overflow stacks only for the current task in non-preemptible context.
void task_stacks(task_struct *tsk, unwind_stacks *s)
{
	*s = {};
	s->stacks[STACK_TYPE_TASK] = { (unsigned long)tsk->stack, tsk->stack ? (unsigned long)THREAD_SIZE : 0 };
	s->final_fp = (unsigned long)tsk->stack + THREAD_SIZE - sizeof(pt_regs) +
		      __builtin_offsetof(pt_regs, stackframe);
	if (tsk != current || (!preempt_count() && !arch_irqs_disabled()))
		return;
	unsigned cpu = smp_processor_id();
	s->stacks[STACK_TYPE_IRQ] = { (unsigned long)irq_stack + cpu * THREAD_ALIGN, IRQ_STACK_SIZE };
	s->stacks[STACK_TYPE_OVERFLOW] = { (unsigned long)overflow_stack + cpu * OVERFLOW_STACK_SIZE,
					   OVERFLOW_STACK_SIZE };
}

} // namespace

int unwind_frame(task_struct *tsk, stackframe *frame)
{
	unwind_stacks stacks;

	task_stacks(tsk ? tsk : current, &stacks);
	return unwind_frame_on(&stacks, frame);
}

void walk_stackframe(task_struct *tsk, stackframe *frame, bool (*fn)(void *, unsigned long),
		     void *data)
{
	while (fn(data, frame->pc) && !unwind_frame(tsk, frame))
		;
}

[[gnu::noinline]] void arch_stack_walk(bool (*consume_entry)(void *, unsigned long), void *cookie,
				       task_struct *task, pt_regs *regs)
{
	stackframe frame;

	if (regs)
		start_backtrace(&frame, regs->regs[29], regs->pc);
	else if (!task || task == current)
		// The caller's frame: the record this function's own points to.
		start_backtrace(&frame, *(unsigned long *)__builtin_frame_address(0),
				(unsigned long)__builtin_return_address(0));
	else
		return; // A blocked task's saved context comes with the thread switch.
	walk_stackframe(task, &frame, consume_entry, cookie);
}

namespace {

struct return_address_data {
	unsigned int level;
	void *addr;
};

bool save_return_addr(void *d, unsigned long pc)
{
	auto *data = (return_address_data *)d;

	if (!data->level) {
		data->addr = (void *)pc;
		return false;
	}
	data->level--;
	return true;
}

} // namespace

[[gnu::noinline]] void *return_address(unsigned int level)
{
	return_address_data data = { level + 2, nullptr };
	stackframe frame;

	start_backtrace(&frame, (unsigned long)__builtin_frame_address(0),
			(unsigned long)return_address);
	walk_stackframe(current, &frame, save_return_addr, &data);
	return data.level ? nullptr : data.addr;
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
	// A blocked task's saved context comes with the thread switch.
	if (tsk != current)
		return;
	// With regs, the walk skips this handler's frames up to the record the
	// trapped code's x29 points at, then prints the trapped pc. A trapped
	// function that built no frame record (a leaf) keeps its return address
	// in lr only: its caller is missing from the trace (the register dump
	// shows lr).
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

void show_stack(task_struct *tsk, unsigned long *, const char *loglvl)
{
	dump_backtrace(nullptr, tsk, loglvl);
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
