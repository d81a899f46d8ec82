// Flavour-independent helpers above the RCU implementations: whether a
// synchronous wait is expedited, waiting for several flavours at once, and
// the "rcupdate." parameters.
#include <zorka/bug.h>
#include <zorka/completion.h>
#include <zorka/moduleparam.h>
#include <zorka/printk.h>
#include <zorka/rcupdate_wait.h>

#include "tree.h"

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcupdate."

namespace zorka {

constinit int rcu_expedited = 0;
constinit int rcu_normal = 0;
constinit int rcu_normal_after_boot = 0;
module_param(rcu_expedited, int, 0);
module_param(rcu_normal, int, 0);
module_param(rcu_normal_after_boot, int, 0);

constinit int rcu_cpu_stall_ftrace_dump = 0;
constinit int rcu_cpu_stall_suppress = 0;
constinit int rcu_cpu_stall_timeout = 21;
constinit int rcu_cpu_stall_suppress_at_boot = 0;
module_param(rcu_cpu_stall_ftrace_dump, int, 0644);
module_param(rcu_cpu_stall_suppress, int, 0644);
module_param(rcu_cpu_stall_timeout, int, 0644);
module_param(rcu_cpu_stall_suppress_at_boot, int, 0444);

namespace {
// Starts at 1: all of boot runs expedited.
constinit int rcu_expedited_nesting = 1;
constinit bool rcu_boot_ended_flag = false;
} // namespace

bool rcu_gp_is_normal() { return READ_ONCE(rcu_normal) && rcu_scheduler_active != RCU_SCHEDULER_INIT; }

bool rcu_gp_is_expedited() { return rcu_expedited || __atomic_load_n(&rcu_expedited_nesting, __ATOMIC_SEQ_CST); }

void rcu_expedite_gp() { __atomic_add_fetch(&rcu_expedited_nesting, 1, __ATOMIC_SEQ_CST); }

void rcu_unexpedite_gp() { __atomic_sub_fetch(&rcu_expedited_nesting, 1, __ATOMIC_SEQ_CST); }

void rcu_end_inkernel_boot()
{
	rcu_unexpedite_gp();
	if (rcu_normal_after_boot)
		WRITE_ONCE(rcu_normal, 1);
	WRITE_ONCE(rcu_boot_ended_flag, true);
}

bool rcu_inkernel_boot_has_ended() { return READ_ONCE(rcu_boot_ended_flag); }
bool rcu_boot_ended() { return rcu_inkernel_boot_has_ended(); }

void wakeme_after_rcu(rcu_head *head)
{
	rcu_synchronize *rcu = container_of(head, rcu_synchronize, head);
	complete(&rcu->completion);
}

namespace {

// Entry i repeats an earlier flavour (or is skipped for the tiny form).
bool wait_rcu_gp_skip(bool checktiny, int i, call_rcu_func_t *crcu_array)
{
	if (checktiny && crcu_array[i] == call_rcu)
		return true;
	for (int j = 0; j < i; j++)
		if (crcu_array[j] == crcu_array[i])
			return true;
	return false;
}

} // namespace

// Queues one callback per distinct flavour before waiting for any, so the
// waits overlap.
void __wait_rcu_gp(bool checktiny, int n, call_rcu_func_t *crcu_array, rcu_synchronize *rs_array)
{
	for (int i = 0; i < n; i++) {
		if (wait_rcu_gp_skip(checktiny, i, crcu_array))
			continue;
		init_completion(&rs_array[i].completion);
		crcu_array[i](&rs_array[i].head, wakeme_after_rcu);
	}
	for (int i = 0; i < n; i++) {
		if (wait_rcu_gp_skip(checktiny, i, crcu_array))
			continue;
		wait_for_completion(&rs_array[i].completion);
	}
}

void rcupdate_announce_bootup_oddness()
{
	if (rcu_normal)
		pr_info("\tNo expedited grace period (rcu_normal).\n");
	else if (rcu_normal_after_boot)
		pr_info("\tNo expedited grace period (rcu_normal_after_boot).\n");
	else if (rcu_expedited)
		pr_info("\tAll grace periods are expedited (rcu_expedited).\n");
	if (rcu_cpu_stall_suppress)
		pr_info("\tRCU CPU stall warnings suppressed (rcu_cpu_stall_suppress).\n");
	if (rcu_cpu_stall_timeout != 21)
		pr_info("\tRCU CPU stall warnings timeout set to %d (rcu_cpu_stall_timeout).\n", rcu_cpu_stall_timeout);
}

} // namespace zorka
