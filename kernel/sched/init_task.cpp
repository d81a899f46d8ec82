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
	.thread_info = { .flags = 0, .ttbr0 = 0, .preempt_count = INIT_PREEMPT_COUNT,
			 .scs_base = init_shadow_call_stack, .scs_sp = init_shadow_call_stack },
	.stack = init_stack,
	.flags = PF_KTHREAD,
	.pid = 0,
	.comm = "swapper/0",
};

} // namespace zorka
