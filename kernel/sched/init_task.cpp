// The boot task, least form: its stack is the start-up code's `init_stack`
// and its shadow call stack a static area; head.S points SP_EL0 and x18 at
// them before the first C++ code runs.
#include <zorka/sched.h>

extern "C" char init_stack[];

namespace zorka {

extern "C" {
alignas(16) constinit u8 init_shadow_call_stack[SCS_SIZE];
}

constinit task_struct init_task = {
	.thread_info = { .flags = 0, .ttbr0 = 0, .preempt_count = 0,
			 .scs_base = init_shadow_call_stack, .scs_sp = init_shadow_call_stack },
	.__state = TASK_RUNNING,
	.stack = init_stack,
	.usage = REFCOUNT_INIT(2),
	.flags = PF_KTHREAD,
	.on_cpu = 1,
	.prio = DEFAULT_PRIO,
	.in_iowait = 0,
	.pid = 0,
	.comm = "swapper/0",
	.wake_q = {nullptr},
	.wake_q_count = 0,
};

} // namespace zorka
