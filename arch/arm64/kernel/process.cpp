// Task life on the architecture side: a new task's first registers, the
// switch from one task to another, and the machine power paths.
#include <asm/fpsimd.h>
#include <asm/ptrace.h>
#include <asm/smp.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>
#include <zorka/reboot.h>
#include <zorka/sched.h>
#include <zorka/smp.h>
#include <zorka/string.h>

extern "C" void fork_return_path();
extern "C" zorka::task_struct *switch_cpu_context(zorka::task_struct *prev, zorka::task_struct *next);

namespace zorka {

extern "C" task_struct *__entry_task[];

constinit void (*pm_power_off)() = nullptr;

void machine_halt()
{
	__asm__ __volatile__("msr daifset, #0xf" ::: "memory");
	smp_send_stop();
	machine_halt_loop();
}

void machine_power_off()
{
	__asm__ __volatile__("msr daifset, #0xf" ::: "memory");
	smp_send_stop();
	if (pm_power_off)
		pm_power_off();
	machine_halt_loop();
}

void machine_restart(char *cmd)
{
	__asm__ __volatile__("msr daifset, #0xf" ::: "memory");
	smp_send_stop();
	// No firmware runtime services: the restart handlers (PSCI) reset.
	do_kernel_restart(cmd);
	printk("Reboot failed -- System halted\n");
	machine_halt_loop();
}

// The kernel frame at the top of a task's stack.
pt_regs *task_pt_regs(task_struct *p)
{
	return (pt_regs *)((char *)p->stack + THREAD_SIZE) - 1;
}

int arch_dup_task_struct(task_struct *dst, task_struct *src)
{
	if (src == current)
		fpsimd_preserve_current_state();
	memcpy(dst, src, sizeof(*dst));
	dst->thread.sve_state = nullptr;
	clear_tsk_thread_flag(dst, THREAD_FLAG_SVE);
	clear_tsk_thread_flag(dst, THREAD_FLAG_MTE_ASYNC);
	return 0;
}

void arch_release_task_struct(task_struct *tsk)
{
	fpsimd_release_task(tsk);
}

int copy_thread(unsigned long clone_flags, unsigned long stack_start, unsigned long stk_sz,
		task_struct *p, unsigned long tls)
{
	pt_regs *childregs = task_pt_regs(p);
	memset(&p->thread.cpu_context, 0, sizeof(p->thread.cpu_context));
	fpsimd_flush_task_state(p);

	if (!(p->flags & (TF_KTHREAD | TF_IO_WORKER))) {
		*childregs = *task_pt_regs(current);
		childregs->regs[0] = 0;
		__asm__ __volatile__("mrs %0, tpidr_el0" : "=r"(p->thread.uw.tp_value));
		if (stack_start)
			childregs->sp = stack_start;
		if (clone_flags & 0x80000)
			p->thread.uw.tp_value = tls;
	} else {
		memset(childregs, 0, sizeof(*childregs));
		// EL1h with the illegal-execution bit: returning to it faults.
		childregs->pstate = 0x00100005;
		p->thread.cpu_context.x19 = stack_start;
		p->thread.cpu_context.x20 = stk_sz;
	}
	p->thread.cpu_context.pc = (unsigned long)fork_return_path;
	p->thread.cpu_context.sp = (unsigned long)childregs;
	p->thread.cpu_context.fp = (unsigned long)&childregs->stackframe;
	return 0;
}

task_struct *__switch_to(task_struct *prev, task_struct *next)
{
	fpsimd_thread_switch(next);

	unsigned long tp;
	__asm__ __volatile__("mrs %0, tpidr_el0" : "=r"(tp));
	prev->thread.uw.tp_value = tp;
	__asm__ __volatile__("msr tpidrro_el0, xzr\n\t"
			     "msr tpidr_el0, %0" : : "r"(next->thread.uw.tp_value));

	__asm__ __volatile__("msr contextidr_el1, %0\n\tisb" : : "r"((u64)next->pid));
	__entry_task[smp_processor_id()] = next;
	__asm__ __volatile__("dsb ish" ::: "memory");
	return switch_cpu_context(prev, next);
}

} // namespace zorka
