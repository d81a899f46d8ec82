// Offsets for assembly, taken from the C++ definitions: compiled to
// assembly only, and the "->NAME value" markers become a header.
#include <asm/ptrace.h>
#include <zorka/config.h>
#include <zorka/sched.h>

#define DEFINE(sym, val) __asm__ __volatile__("\n.ascii \"->" #sym " %0\"" : : "i"(val))
#define OFFSET(sym, str, mem) DEFINE(sym, __builtin_offsetof(str, mem))

namespace zorka {

void asm_offsets()
{
	DEFINE(S_FRAME_SIZE, sizeof(pt_regs));
	DEFINE(NR_CPUS_ASM, NR_CPUS);
	DEFINE(SCS_SIZE_ASM, SCS_SIZE);
	OFFSET(S_X0, pt_regs, regs[0]);
	OFFSET(S_LR, pt_regs, regs[30]);
	OFFSET(S_SP, pt_regs, sp);
	OFFSET(S_PC, pt_regs, pc);
	OFFSET(S_PSTATE, pt_regs, pstate);
	OFFSET(S_SYSCALLNO, pt_regs, syscallno);
	OFFSET(S_STACKFRAME, pt_regs, stackframe);
	OFFSET(TSK_TI_FLAGS, task_struct, thread_info.flags);
	OFFSET(TSK_TI_TTBR0, task_struct, thread_info.ttbr0);
	OFFSET(TSK_TI_SCS_BASE, task_struct, thread_info.scs_base);
	OFFSET(TSK_TI_SCS_SP, task_struct, thread_info.scs_sp);
	OFFSET(TSK_STACK, task_struct, stack);
	OFFSET(THREAD_CPU_CONTEXT, task_struct, thread.cpu_context);
}

} // namespace zorka
