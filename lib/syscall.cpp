// The system call a task is in: its number, arguments, stack pointer and
// program counter, from the user registers at the top of its stack.
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <zorka/errno.h>
#include <zorka/sched.h>
#include <zorka/string.h>
#include <zorka/syscall_info.h>

namespace zorka {

namespace {

int collect_syscall(task_struct *target, syscall_info *info)
{
	// Stacks are not reference-counted yet: a task keeps its stack until
	// it is freed.
	if (!target->stack) {
		memset(info, 0, sizeof(*info));
		info->data.nr = -1;
		return 0;
	}
	auto *regs = (const pt_regs *)((unsigned long)target->stack + THREAD_SIZE - sizeof(pt_regs));
	// A 32-bit task keeps its stack pointer in r13.
	info->sp = (regs->pstate & 0x1f) == PSR_MODE32_BIT ? regs->regs[13] : regs->sp;
	info->data.instruction_pointer = regs->pc;
	info->data.nr = regs->syscallno;
	if (info->data.nr != -1) {
		info->data.args[0] = regs->orig_x0;
		for (int i = 1; i < 6; i++)
			info->data.args[i] = regs->regs[i];
	} else {
		memset(info->data.args, 0, sizeof(info->data.args));
	}
	return 0;
}

} // namespace

int task_current_syscall(task_struct *target, syscall_info *info)
{
	if (target == current)
		return collect_syscall(target, info);
	// Another task's registers are only stable while it is off the CPU
	// between two equal switch counts; that wait comes with the scheduler.
	return -EAGAIN;
}

} // namespace zorka
