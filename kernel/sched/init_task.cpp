// The boot task: process 0 of the boot CPU, running on the start-up code's
// `init_stack` with a static shadow call stack; head.S points SP_EL0 and
// x18 at them before the first C++ code runs. sched_init makes it the boot
// CPU's idle task.
#include <zorka/preempt.h>
#include <zorka/sched.h>

extern "C" char init_stack[];

// Fields not named here start zeroed.
#pragma clang diagnostic ignored "-Wmissing-designated-field-initializers"

namespace zorka {

extern "C" {
alignas(16) constinit u8 init_shadow_call_stack[SCS_SIZE];
}

constinit task_struct init_task = {
	.thread_info = { .flags = 0, .ttbr0 = 0, .preempt_count = PREEMPT_DISABLED,
			 .scs_base = init_shadow_call_stack, .scs_sp = init_shadow_call_stack },
	.__state = TASK_RUNNING,
	.stack = init_stack,
	.usage = REFCOUNT_INIT(2),
	.flags = TF_KTHREAD,
	.prio = MAX_PRIO - 20,
	.static_prio = MAX_PRIO - 20,
	.normal_prio = MAX_PRIO - 20,
	.se = { .group_node = LIST_HEAD_INIT(init_task.se.group_node) },
	.rt = { .run_list = LIST_HEAD_INIT(init_task.rt.run_list), .time_slice = 25 },
	.preempt_notifiers = LIST_HEAD_INIT(init_task.preempt_notifiers),
	.policy = SCHED_NORMAL,
	.nr_cpus_allowed = NR_CPUS,
	.cpus_ptr = &init_task.cpus_mask,
	.cpus_mask = { { ~0UL } },
	.rcu_node_entry = LIST_HEAD_INIT(init_task.rcu_node_entry),
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.real_parent = &init_task,
	.parent = &init_task,
	.children = LIST_HEAD_INIT(init_task.children),
	.sibling = LIST_HEAD_INIT(init_task.sibling),
	.group_leader = &init_task,
	.thread_group = LIST_HEAD_INIT(init_task.thread_group),
	.comm = "swapper",
	.rcu_users = REFCOUNT_INIT(2),
	.thread = { .fpsimd_cpu = FPSIMD_NO_CPU },
};

} // namespace zorka
