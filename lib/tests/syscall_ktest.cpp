// The current system call of a task, read from the user registers at the
// top of its stack. The task under test is made current for the call by
// pointing SP_EL0 at it (interrupts masked, nothing else runs meanwhile).
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <zorka/errno.h>
#include <zorka/ktest.h>
#include <zorka/sched.h>
#include <zorka/syscall_info.h>

using namespace zorka;

namespace {

alignas(16) unsigned char fake_stack[THREAD_SIZE];
task_struct fake_task;

int syscall_as(task_struct *t, syscall_info *info)
{
	unsigned long daif, saved;
	__asm__ __volatile__("mrs %0, daif\n\tmsr daifset, #3\n\tmrs %1, sp_el0"
			     : "=r"(daif), "=r"(saved) : : "memory");
	__asm__ __volatile__("msr sp_el0, %0" : : "r"(t) : "memory");
	int ret = task_current_syscall(t, info);
	__asm__ __volatile__("msr sp_el0, %0\n\tmsr daif, %1" : : "r"(saved), "r"(daif) : "memory");
	return ret;
}

pt_regs *top_regs() { return (pt_regs *)(fake_stack + THREAD_SIZE - sizeof(pt_regs)); }

} // namespace

KTEST(syscall_info, reads_the_top_user_registers)
{
	fake_task = {};
	fake_task.stack = fake_stack;
	pt_regs *regs = top_regs();
	*regs = {};
	regs->syscallno = 63;
	regs->orig_x0 = 100; // x0 itself was overwritten by the result
	regs->regs[0] = (u64)-4;
	for (int i = 1; i < 6; i++)
		regs->regs[i] = 100 + i;
	regs->regs[13] = 0x1300;
	regs->sp = 0x7ffff000;
	regs->pc = 0x400123;

	syscall_info info;
	KT_EXPECT_EQ(syscall_as(&fake_task, &info), 0);
	KT_EXPECT_EQ(info.data.nr, 63);
	KT_EXPECT_EQ(info.sp, 0x7ffff000ul);
	KT_EXPECT_EQ(info.data.instruction_pointer, 0x400123ul);
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(info.data.args[i], 100ul + i);

	// A 32-bit task: the stack pointer is r13.
	regs->pstate = PSR_MODE32_BIT;
	KT_EXPECT_EQ(syscall_as(&fake_task, &info), 0);
	KT_EXPECT_EQ(info.sp, 0x1300ul);

	// Not in a system call: number -1, no arguments.
	regs->syscallno = -1;
	KT_EXPECT_EQ(syscall_as(&fake_task, &info), 0);
	KT_EXPECT_EQ(info.data.nr, -1);
	KT_EXPECT_EQ(info.data.args[1], 0ul);
	KT_EXPECT_EQ(info.data.instruction_pointer, 0x400123ul);
}

KTEST(syscall_info, a_task_without_a_stack_is_in_no_call)
{
	fake_task = {};
	syscall_info info;
	__builtin_memset(&info, 0xa5, sizeof(info));
	KT_EXPECT_EQ(syscall_as(&fake_task, &info), 0);
	KT_EXPECT_EQ(info.data.nr, -1);
	KT_EXPECT_EQ(info.sp, 0ul);
	KT_EXPECT_EQ(info.data.instruction_pointer, 0ul);
	KT_EXPECT_EQ(info.data.args[5], 0ul);
}

KTEST(syscall_info, another_task_is_refused_while_it_may_run)
{
	fake_task = {};
	fake_task.stack = fake_stack;
	syscall_info info;
	KT_EXPECT_EQ(task_current_syscall(&fake_task, &info), -EAGAIN);
}
