// The CPU masks, the CPU-hotplug locks and the hotplug state machine: the
// numbered steps a CPU walks through on its way up and down, the walks with
// their rollback, the hand-over to a CPU's hotplug thread, and the
// registration of subsystems' callbacks at the steps.
//
// What needs the CPU itself (starting it, stopping it, its idle loop, the
// hotplug threads' creation) is in cpuhp_bringup.cpp; this file is also
// built for host tests, where fake CPUs walk the controlling CPU's steps.
#include <zorka/bug.h>
#include <zorka/cmdline.h>
#include <zorka/completion.h>
#include <zorka/cpu.h>
#include <zorka/cpuhotplug.h>
#include <zorka/cpumask.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/mutex.h>
#include <zorka/percpu-rwsem.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>
#include <zorka/rwsem.h>
#include <zorka/sched.h>
#include <zorka/sched/hotplug.h>
#include <zorka/sched/isolation.h>
#include <zorka/smp.h>
#include <zorka/string.h>

#include "cpuhp.h"

namespace zorka {

// ---------------------------------------------------------------------------
// CPU masks.

constinit unsigned int nr_cpu_ids = NR_CPUS;
constinit cpumask __cpu_possible_mask = {{1UL}};
constinit cpumask __cpu_online_mask = {{1UL}};
constinit cpumask __cpu_present_mask = {{1UL}};
constinit cpumask __cpu_active_mask = {{1UL}};
constinit cpumask __cpu_dying_mask = {};
constinit atomic_t __num_online_cpus = ATOMIC_INIT(1);
// CPUs that have run their starting steps at least once.
constinit cpumask cpus_booted_once_mask = {};

void set_cpu_possible(unsigned int cpu, bool possible)
{
	if (possible)
		cpumask_set_cpu(cpu, &__cpu_possible_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_possible_mask);
}

void set_cpu_present(unsigned int cpu, bool present)
{
	if (present)
		cpumask_set_cpu(cpu, &__cpu_present_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_present_mask);
}

void set_cpu_active(unsigned int cpu, bool active)
{
	if (active)
		cpumask_set_cpu(cpu, &__cpu_active_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_active_mask);
}

void set_cpu_online(unsigned int cpu, bool online)
{
	// Atomic bit operations and a count that follows the bit changes only:
	// the reboot and crash paths call this from interrupts on several CPUs.
	if (online) {
		if (!cpumask_test_and_set_cpu(cpu, &__cpu_online_mask))
			atomic_inc(&__num_online_cpus);
	} else {
		if (cpumask_test_and_clear_cpu(cpu, &__cpu_online_mask))
			atomic_dec(&__num_online_cpus);
	}
}

void init_cpu_present(const cpumask *src) { cpumask_copy(&__cpu_present_mask, src); }
void init_cpu_possible(const cpumask *src) { cpumask_copy(&__cpu_possible_mask, src); }
void init_cpu_online(const cpumask *src)
{
	cpumask_copy(&__cpu_online_mask, src);
	atomic_set(&__num_online_cpus, (int)cpumask_weight(src));
}

// The boot CPU is possible, present, online and active from the start; its
// number is the one the others are counted against.
constinit unsigned int __boot_cpu_id = 0;

void boot_cpu_init()
{
	unsigned int cpu = smp_processor_id();
	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_possible(cpu, true);
	__boot_cpu_id = cpu;
}

// ---------------------------------------------------------------------------
// Locks.

namespace {

// The CPU-hotplug lock. Readers are many and the writer rare: readers
// only touch their CPU's count unless a writer is about.
DEFINE_STATIC_PERCPU_RWSEM(cpu_hotplug_lock);
// Serialises whole operations and guards the disable count.
constinit DEFINE_MUTEX(cpu_add_remove_lock);
constinit int cpu_hotplug_disabled = 0;
// Guards the step table.
constinit DEFINE_MUTEX(cpuhp_state_mutex);

} // namespace

// Taken in one function and released in another: outside the analysis.
void cpus_read_lock() ZORKA_NO_THREAD_SAFETY_ANALYSIS { percpu_down_read(&cpu_hotplug_lock); }
void cpus_read_unlock() ZORKA_NO_THREAD_SAFETY_ANALYSIS { percpu_up_read(&cpu_hotplug_lock); }
int cpus_read_trylock() ZORKA_NO_THREAD_SAFETY_ANALYSIS { return percpu_down_read_trylock(&cpu_hotplug_lock); }
void cpus_write_lock() ZORKA_NO_THREAD_SAFETY_ANALYSIS { percpu_down_write(&cpu_hotplug_lock); }
void cpus_write_unlock() ZORKA_NO_THREAD_SAFETY_ANALYSIS { percpu_up_write(&cpu_hotplug_lock); }

void cpu_maps_update_begin() ZORKA_NO_THREAD_SAFETY_ANALYSIS { mutex_lock(&cpu_add_remove_lock); }
void cpu_maps_update_done() ZORKA_NO_THREAD_SAFETY_ANALYSIS { mutex_unlock(&cpu_add_remove_lock); }

void cpu_hotplug_disable()
{
	cpu_maps_update_begin();
	cpu_hotplug_disabled++;
	cpu_maps_update_done();
}

namespace {
void __cpu_hotplug_enable()
{
	if (WARN_ONCE(!cpu_hotplug_disabled, "Unbalanced cpu hotplug enable\n"))
		return;
	cpu_hotplug_disabled--;
}
} // namespace

void cpu_hotplug_enable()
{
	cpu_maps_update_begin();
	__cpu_hotplug_enable();
	cpu_maps_update_done();
}

constinit bool cpuhp_tasks_frozen = false;

// ---------------------------------------------------------------------------
// Other subsystems' steps. The kernel has every owner's hooks; the host
// tests link few of those owners, so these stand in there and do nothing.

#ifdef ZORKA_HOST
__weak int sched_cpu_starting(unsigned int) { return 0; }
__weak int sched_cpu_dying(unsigned int) { return 0; }
// The least the scheduler's side does: an online CPU takes tasks while
// it is active.
__weak int sched_cpu_activate(unsigned int cpu)
{
	set_cpu_active(cpu, true);
	return 0;
}
__weak int sched_cpu_deactivate(unsigned int cpu)
{
	set_cpu_active(cpu, false);
	return 0;
}
__weak int sched_cpu_wait_empty(unsigned int) { return 0; }
__weak int rcutree_prepare_cpu(unsigned int) { return 0; }
__weak int rcutree_dead_cpu(unsigned int) { return 0; }
__weak int rcutree_dying_cpu(unsigned int) { return 0; }
__weak int rcutree_online_cpu(unsigned int) { return 0; }
__weak int rcutree_offline_cpu(unsigned int) { return 0; }
__weak void rcu_cpu_starting(unsigned int) {}
__weak void rcu_report_dead(unsigned int) {}
__weak int workqueue_prepare_cpu(unsigned int) { return 0; }
__weak int workqueue_online_cpu(unsigned int) { return 0; }
__weak int workqueue_offline_cpu(unsigned int) { return 0; }
__weak int hrtimers_prepare_cpu(unsigned int) { return 0; }
__weak int hrtimers_dead_cpu(unsigned int) { return 0; }
__weak int timers_prepare_cpu(unsigned int) { return 0; }
__weak int timers_dead_cpu(unsigned int) { return 0; }
__weak int irq_affinity_online_cpu(unsigned int) { return 0; }
#endif

// Architecture hooks this port does not need.
__weak void arch_smt_update() {}
__weak void arch_thaw_secondary_cpus_begin() {}
__weak void arch_thaw_secondary_cpus_end() {}

// Steps of the CPU start-up code and of the per-CPU threads, which exist in
// the kernel only: in host builds these steps are empty.
[[gnu::weak]] int bringup_cpu(unsigned int cpu);
[[gnu::weak]] int finish_cpu(unsigned int cpu);
[[gnu::weak]] int takedown_cpu(unsigned int cpu);
[[gnu::weak]] int smpboot_create_threads(unsigned int cpu);
[[gnu::weak]] int smpboot_unpark_threads(unsigned int cpu);
[[gnu::weak]] int smpboot_park_threads(unsigned int cpu);
[[gnu::weak]] task_struct *idle_thread_get(unsigned int cpu);
// Host programs that leave out the cross-CPU calls have these steps empty.
[[gnu::weak]] int smpcfd_prepare_cpu(unsigned int cpu);
[[gnu::weak]] int smpcfd_dead_cpu(unsigned int cpu);
[[gnu::weak]] int smpcfd_dying_cpu(unsigned int cpu);

// ---------------------------------------------------------------------------
// The step table and the per-CPU records.

namespace {

struct cpuhp_step {
	const char *name;
	union {
		cpuhp_callback_t single;
		cpuhp_multi_callback_t multi;
	} startup;
	union {
		cpuhp_callback_t single;
		cpuhp_multi_callback_t multi;
	} teardown;
	hlist_head list;
	bool cant_stop;
	bool multi_instance;
};

struct build_step {
	cpuhp_state state;
	const char *name;
	cpuhp_callback_t startup;
	cpuhp_callback_t teardown;
	bool cant_stop;
};

// The steps present from boot; every other entry starts unused.
constexpr build_step build_steps[] = {
	{CPUHP_OFFLINE, "offline", nullptr, nullptr, false},
	{CPUHP_CREATE_THREADS, "threads:prepare", smpboot_create_threads, nullptr, true},
	{CPUHP_PERF_PREPARE, "perf:prepare", nullptr, nullptr, false},
	{CPUHP_WORKQUEUE_PREP, "workqueue:prepare", workqueue_prepare_cpu, nullptr, false},
	{CPUHP_HRTIMERS_PREPARE, "hrtimers:prepare", hrtimers_prepare_cpu, hrtimers_dead_cpu, false},
	{CPUHP_SMPCFD_PREPARE, "smpcfd:prepare", smpcfd_prepare_cpu, smpcfd_dead_cpu, false},
	{CPUHP_RELAY_PREPARE, "relay:prepare", nullptr, nullptr, false},
	{CPUHP_SLAB_PREPARE, "slab:prepare", nullptr, nullptr, false},
	{CPUHP_RCUTREE_PREP, "RCU/tree:prepare", rcutree_prepare_cpu, rcutree_dead_cpu, false},
	{CPUHP_TIMERS_PREPARE, "timers:prepare", timers_prepare_cpu, timers_dead_cpu, false},
	{CPUHP_BRINGUP_CPU, "cpu:bringup", bringup_cpu, finish_cpu, true},
	{CPUHP_AP_IDLE_DEAD, "idle:dead", nullptr, nullptr, false},
	{CPUHP_AP_OFFLINE, "ap:offline", nullptr, nullptr, true},
	{CPUHP_AP_SCHED_STARTING, "sched:starting", sched_cpu_starting, sched_cpu_dying, false},
	{CPUHP_AP_RCUTREE_DYING, "RCU/tree:dying", nullptr, rcutree_dying_cpu, false},
	{CPUHP_AP_SMPCFD_DYING, "smpcfd:dying", nullptr, smpcfd_dying_cpu, false},
	{CPUHP_AP_ONLINE, "ap:online", nullptr, nullptr, false},
	{CPUHP_TEARDOWN_CPU, "cpu:teardown", nullptr, takedown_cpu, true},
	{CPUHP_AP_SCHED_WAIT_EMPTY, "sched:waitempty", nullptr, sched_cpu_wait_empty, false},
	{CPUHP_AP_SMPBOOT_THREADS, "smpboot/threads:online", smpboot_unpark_threads, smpboot_park_threads,
	 false},
	{CPUHP_AP_IRQ_AFFINITY_ONLINE, "irq/affinity:online", irq_affinity_online_cpu, nullptr, false},
	{CPUHP_AP_PERF_ONLINE, "perf:online", nullptr, nullptr, false},
	{CPUHP_AP_WATCHDOG_ONLINE, "lockup_detector:online", nullptr, nullptr, false},
	{CPUHP_AP_WORKQUEUE_ONLINE, "workqueue:online", workqueue_online_cpu, workqueue_offline_cpu, false},
	{CPUHP_AP_RCUTREE_ONLINE, "RCU/tree:online", rcutree_online_cpu, rcutree_offline_cpu, false},
	{CPUHP_AP_ACTIVE, "sched:active", sched_cpu_activate, sched_cpu_deactivate, false},
	{CPUHP_ONLINE, "online", nullptr, nullptr, false},
};

struct step_table {
	cpuhp_step s[CPUHP_NR_STATES];
};

constexpr step_table make_steps()
{
	step_table t = {};
	for (const build_step &b : build_steps) {
		cpuhp_step &s = t.s[b.state];
		s.name = b.name;
		s.startup.single = b.startup;
		s.teardown.single = b.teardown;
		s.cant_stop = b.cant_stop;
	}
	return t;
}

constinit step_table cpuhp_steps = make_steps();

struct cpuhp_cpu_state {
	cpuhp_state state;
	cpuhp_state target;
	// One-shot fault injection: the next run of this step fails.
	cpuhp_state fail;
	task_struct *thread;
	bool should_run;
	bool rollback;
	bool single;
	bool bringup;
	hlist_node *node;
	// Where a multi-instance step run by the thread failed.
	hlist_node *last;
	cpuhp_state cb_state;
	int result;
	completion done_up;
	completion done_down;
};

constexpr cpuhp_cpu_state cpuhp_initial_state()
{
	cpuhp_cpu_state st = {};
	st.fail = CPUHP_INVALID;
	return st;
}

constinit DEFINE_PER_CPU(cpuhp_cpu_state, cpuhp_cpu_states) = cpuhp_initial_state();

cpuhp_cpu_state *cpuhp_st(unsigned int cpu) { return per_cpu_ptr(&cpuhp_cpu_states, cpu); }
cpuhp_step *cpuhp_get_step(int state) { return &cpuhp_steps.s[state]; }

bool cpuhp_step_empty(bool bringup, const cpuhp_step *step)
{
	return bringup ? !step->startup.single : !step->teardown.single;
}

// Steps run by the CPU itself: starting/dying and online steps.
bool cpuhp_is_ap_state(int state) { return state > CPUHP_BRINGUP_CPU && state != CPUHP_TEARDOWN_CPU; }
// Steps run with interrupts off, which must not fail.
bool cpuhp_is_atomic_state(int state) { return CPUHP_AP_IDLE_DEAD <= state && state < CPUHP_AP_ONLINE; }

// Runs one step's callback for `cpu`. A multi-instance step without
// `node` runs for each instance; with `lastp` a failure is recorded there
// for the caller to undo, without it the instances done are undone here.
int cpuhp_invoke_callback(unsigned int cpu, cpuhp_state state, bool bringup, hlist_node *node,
			  hlist_node **lastp)
{
	cpuhp_cpu_state *st = cpuhp_st(cpu);
	cpuhp_step *step = cpuhp_get_step(state);

	if (st->fail == state) {
		st->fail = CPUHP_INVALID;
		return -EAGAIN;
	}
	if (WARN_ON_ONCE(cpuhp_step_empty(bringup, step)))
		return 0;

	if (!step->multi_instance) {
		WARN_ON_ONCE(lastp && *lastp);
		cpuhp_callback_t cb = bringup ? step->startup.single : step->teardown.single;
		return cb(cpu);
	}
	cpuhp_multi_callback_t cbm = bringup ? step->startup.multi : step->teardown.multi;
	if (node) {
		WARN_ON_ONCE(lastp && *lastp);
		return cbm(cpu, node);
	}

	int ret = 0, done = 0;
	hlist_node *n;
	hlist_for_each(n, &step->list) {
		if (lastp && n == *lastp)
			break;
		ret = cbm(cpu, n);
		if (ret) {
			if (!lastp)
				goto undo;
			*lastp = n;
			return ret;
		}
		done++;
	}
	if (lastp)
		*lastp = nullptr;
	return 0;

undo:
	// Back out the instances that succeeded, in list order.
	cbm = !bringup ? step->startup.multi : step->teardown.multi;
	if (!cbm)
		return ret;
	hlist_for_each(n, &step->list) {
		if (!done--)
			break;
		WARN_ON_ONCE(cbm(cpu, n));
	}
	return ret;
}

// The next non-empty step towards `target`, with `state` moved past it.
bool cpuhp_next_state(bool bringup, cpuhp_state *state_to_run, cpuhp_cpu_state *st, cpuhp_state target)
{
	for (;;) {
		if (bringup) {
			if (st->state >= target)
				return false;
			st->state = (cpuhp_state)(st->state + 1);
			*state_to_run = st->state;
		} else {
			if (st->state <= target)
				return false;
			*state_to_run = st->state;
			st->state = (cpuhp_state)(st->state - 1);
		}
		if (!cpuhp_step_empty(bringup, cpuhp_get_step(*state_to_run)))
			return true;
	}
}

// Walks `st` towards `target`. Steps that must not fail warn and go on;
// others stop the walk at their failure.
int cpuhp_invoke_callback_range(bool bringup, unsigned int cpu, cpuhp_cpu_state *st,
				cpuhp_state target, bool nofail = false)
{
	cpuhp_state state;
	int ret = 0;
	while (cpuhp_next_state(bringup, &state, st, target)) {
		int err = cpuhp_invoke_callback(cpu, state, bringup, nullptr, nullptr);
		if (!err)
			continue;
		if (nofail) {
			pr_warn("CPU %u %s state %s (%d) failed (%d)\n", cpu, bringup ? "UP" : "DOWN",
				cpuhp_get_step(state)->name, (int)st->state, err);
			ret = -1;
		} else {
			ret = err;
			break;
		}
	}
	return ret;
}

void cpuhp_set_dying(unsigned int cpu, bool dying)
{
	if (dying)
		cpumask_set_cpu(cpu, &__cpu_dying_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_dying_mask);
}

// Starts an operation towards `target`; the state it starts from.
cpuhp_state cpuhp_set_state(unsigned int cpu, cpuhp_cpu_state *st, cpuhp_state target)
{
	cpuhp_state prev_state = st->state;
	bool bringup = st->state < target;
	st->rollback = false;
	st->last = nullptr;
	st->target = target;
	st->single = false;
	st->bringup = bringup;
	if (cpu_dying(cpu) != !bringup)
		cpuhp_set_dying(cpu, !bringup);
	return prev_state;
}

// Turns a failed walk round, back to `prev_state`.
void cpuhp_reset_state(unsigned int cpu, cpuhp_cpu_state *st, cpuhp_state prev_state)
{
	bool bringup = !st->bringup;
	st->target = prev_state;
	// Already undoing: keep going the way the undo goes.
	if (st->rollback)
		return;
	st->rollback = true;
	// The failed step itself is not undone, unless it is a multi-instance
	// step with some instances done: those are undone first.
	if (!st->last) {
		if (st->bringup)
			st->state = (cpuhp_state)(st->state - 1);
		else
			st->state = (cpuhp_state)(st->state + 1);
	}
	st->bringup = bringup;
	if (cpu_dying(cpu) != !st->bringup)
		cpuhp_set_dying(cpu, !st->bringup);
}

void wait_for_ap_thread(cpuhp_cpu_state *st, bool bringup)
{
	wait_for_completion(bringup ? &st->done_up : &st->done_down);
}

void complete_ap_thread(cpuhp_cpu_state *st, bool bringup)
{
	complete(bringup ? &st->done_up : &st->done_down);
}

// Hands the current request to the CPU's hotplug thread and waits for it.
void __cpuhp_kick_ap(cpuhp_cpu_state *st)
{
	if (!st->single && st->state == st->target)
		return;
	st->result = 0;
	// The request fields are written before the thread sees should_run.
	smp_mb();
	WRITE_ONCE(st->should_run, true);
	wake_up_process(st->thread);
	wait_for_ap_thread(st, st->bringup);
}

int cpuhp_up_callbacks(unsigned int cpu, cpuhp_cpu_state *st, cpuhp_state target)
{
	cpuhp_state prev_state = st->state;
	int ret = cpuhp_invoke_callback_range(true, cpu, st, target);
	if (ret) {
		cpuhp_reset_state(cpu, st, prev_state);
		WARN_ON(cpuhp_invoke_callback_range(false, cpu, st, prev_state));
	}
	return ret;
}

int cpuhp_down_callbacks(unsigned int cpu, cpuhp_cpu_state *st, cpuhp_state target)
{
	cpuhp_state prev_state = st->state;
	int ret = cpuhp_invoke_callback_range(false, cpu, st, target);
	if (ret) {
		cpuhp_reset_state(cpu, st, prev_state);
		if (st->state < prev_state)
			WARN_ON(cpuhp_invoke_callback_range(true, cpu, st, prev_state));
	}
	return ret;
}

bool cpu_valid(unsigned int cpu) { return cpu < nr_cpu_ids; }

} // namespace

int cpuhp_kick_ap(unsigned int cpu, cpuhp_state target)
{
	cpuhp_cpu_state *st = cpuhp_st(cpu);
	cpuhp_state prev_state = cpuhp_set_state(cpu, st, target);
	__cpuhp_kick_ap(st);
	int ret = st->result;
	if (ret) {
		// The thread walks back to where this request started.
		cpuhp_reset_state(cpu, st, prev_state);
		__cpuhp_kick_ap(st);
	}
	return ret;
}

namespace {
int cpuhp_kick_ap_work(unsigned int cpu)
{
	return cpuhp_kick_ap(cpu, cpuhp_st(cpu)->target);
}
} // namespace

// ---------------------------------------------------------------------------
// The hotplug thread's side ("cpuhp/%u", per-CPU thread of smpboot).

int cpuhp_should_run(unsigned int cpu) { return READ_ONCE(cpuhp_st(cpu)->should_run); }

void cpuhp_create(unsigned int cpu)
{
	cpuhp_cpu_state *st = cpuhp_st(cpu);
	init_completion(&st->done_up);
	init_completion(&st->done_down);
}

task_struct **cpuhp_thread_store() { return &cpuhp_cpu_states.thread; }

// One step per call; the thread loop calls again while should_run stays set.
void cpuhp_thread_fun(unsigned int cpu)
{
	cpuhp_cpu_state *st = cpuhp_st(cpu);
	bool bringup = st->bringup;
	cpuhp_state state;

	if (WARN_ON_ONCE(!st->should_run))
		return;
	// Pairs with the barrier of the kick: the request is read after.
	smp_mb();

	if (st->single) {
		state = st->cb_state;
		st->should_run = false;
	} else {
		st->should_run = cpuhp_next_state(bringup, &state, st, st->target);
		if (!st->should_run)
			goto end;
	}

	WARN_ON_ONCE(!cpuhp_is_ap_state(state));
	if (cpuhp_is_atomic_state(state)) {
		local_irq_disable();
		st->result = cpuhp_invoke_callback(cpu, state, bringup, st->node, &st->last);
		local_irq_enable();
		// Starting and dying steps must not fail.
		WARN_ON_ONCE(st->result);
	} else {
		st->result = cpuhp_invoke_callback(cpu, state, bringup, st->node, &st->last);
	}
	if (st->result) {
		// A failure while undoing cannot be undone in turn.
		WARN_ON_ONCE(st->rollback);
		st->should_run = false;
	}
end:
	if (!st->should_run)
		complete_ap_thread(st, bringup);
}

// ---------------------------------------------------------------------------
// Registration.

namespace {

bool cpuhp_cb_check(int state) { return state <= CPUHP_OFFLINE || state >= CPUHP_ONLINE; }

int cpuhp_reserve_state(cpuhp_state state)
{
	int first, last;
	if (state == CPUHP_AP_ONLINE_DYN) {
		first = CPUHP_AP_ONLINE_DYN;
		last = CPUHP_AP_ONLINE_DYN_END;
	} else {
		first = CPUHP_BP_PREPARE_DYN;
		last = CPUHP_BP_PREPARE_DYN_END;
	}
	for (int i = first; i <= last; i++)
		if (!cpuhp_get_step(i)->name)
			return i;
	WARN(1, "No more dynamic states available for CPU hotplug\n");
	return -ENOSPC;
}

// Installs (or, with no name, removes) a step's callbacks; the number
// allocated for a dynamic request, else 0.
int cpuhp_store_callbacks(cpuhp_state state, const char *name, cpuhp_callback_t startup,
			  cpuhp_callback_t teardown, bool multi_instance)
{
	int ret = 0;
	if (name && (state == CPUHP_AP_ONLINE_DYN || state == CPUHP_BP_PREPARE_DYN)) {
		ret = cpuhp_reserve_state(state);
		if (ret < 0)
			return ret;
		state = (cpuhp_state)ret;
	}
	cpuhp_step *sp = cpuhp_get_step(state);
	if (name && sp->name)
		return -EBUSY;
	sp->startup.single = startup;
	sp->teardown.single = teardown;
	sp->name = name;
	sp->multi_instance = multi_instance;
	INIT_HLIST_HEAD(&sp->list);
	return ret;
}

// A step run on the CPU itself goes through its hotplug thread, so that it
// runs in the same context as in a real bring-up or tear-down.
int cpuhp_invoke_ap_callback(unsigned int cpu, cpuhp_state state, bool bringup, hlist_node *node)
{
	cpuhp_cpu_state *st = cpuhp_st(cpu);
	if (!cpu_online(cpu))
		return 0;
	// Until the hotplug threads exist (early boot) the step runs here.
	if (!st->thread)
		return cpuhp_invoke_callback(cpu, state, bringup, node, nullptr);

	st->rollback = false;
	st->last = nullptr;
	st->node = node;
	st->bringup = bringup;
	st->cb_state = state;
	st->single = true;
	__cpuhp_kick_ap(st);

	int ret = st->result;
	if (ret && st->last) {
		// A whole multi-instance step failed part way: undo the
		// instances before the failing one on that CPU.
		st->rollback = true;
		st->bringup = !bringup;
		__cpuhp_kick_ap(st);
	}
	st->node = st->last = nullptr;
	return ret;
}

int cpuhp_issue_call(unsigned int cpu, cpuhp_state state, bool bringup, hlist_node *node)
{
	cpuhp_step *sp = cpuhp_get_step(state);
	if (cpuhp_step_empty(bringup, sp))
		return 0;
	int ret;
	if (cpuhp_is_ap_state(state))
		ret = cpuhp_invoke_ap_callback(cpu, state, bringup, node);
	else
		ret = cpuhp_invoke_callback(cpu, state, bringup, node, nullptr);
	// Removal may not fail.
	BUG_ON(ret && !bringup);
	return ret;
}

// Undoes an installation on the present CPUs before `failedcpu`.
void cpuhp_rollback_install(unsigned int failedcpu, cpuhp_state state, hlist_node *node)
{
	int cpu;
	for_each_cpu(cpu, cpu_present_mask) {
		if ((unsigned int)cpu >= failedcpu)
			break;
		if (cpuhp_st(cpu)->state >= state)
			cpuhp_issue_call(cpu, state, false, node);
	}
}

} // namespace

int __cpuhp_setup_state_cpuslocked(cpuhp_state state, const char *name, bool invoke,
				   cpuhp_callback_t startup, cpuhp_callback_t teardown,
				   bool multi_instance)
{
	lockdep_assert_cpus_held();
	if (cpuhp_cb_check(state) || !name)
		return -EINVAL;

	mutex_lock(&cpuhp_state_mutex);
	int ret = cpuhp_store_callbacks(state, name, startup, teardown, multi_instance);
	bool dynstate = state == CPUHP_AP_ONLINE_DYN;
	if (ret > 0 && dynstate) {
		state = (cpuhp_state)ret;
		ret = 0;
	}
	// A number from the prepare range is returned as it is: nothing runs.
	if (ret || !invoke || !startup)
		goto out;

	int cpu;
	for_each_cpu(cpu, cpu_present_mask) {
		if (cpuhp_st(cpu)->state < state)
			continue;
		ret = cpuhp_issue_call(cpu, state, true, nullptr);
		if (ret) {
			if (teardown)
				cpuhp_rollback_install(cpu, state, nullptr);
			cpuhp_store_callbacks(state, nullptr, nullptr, nullptr, false);
			goto out;
		}
	}
out:
	mutex_unlock(&cpuhp_state_mutex);
	if (!ret && dynstate)
		return state;
	return ret;
}

int __cpuhp_setup_state(cpuhp_state state, const char *name, bool invoke, cpuhp_callback_t startup,
			cpuhp_callback_t teardown, bool multi_instance)
{
	cpus_read_lock();
	int ret = __cpuhp_setup_state_cpuslocked(state, name, invoke, startup, teardown, multi_instance);
	cpus_read_unlock();
	return ret;
}

int __cpuhp_state_add_instance_cpuslocked(cpuhp_state state, hlist_node *node, bool invoke)
{
	lockdep_assert_cpus_held();
	if (cpuhp_cb_check(state))
		return -EINVAL;
	cpuhp_step *sp = cpuhp_get_step(state);
	if (!sp->multi_instance)
		return -EINVAL;

	int ret = 0;
	mutex_lock(&cpuhp_state_mutex);
	if (invoke && sp->startup.multi) {
		int cpu;
		for_each_cpu(cpu, cpu_present_mask) {
			if (cpuhp_st(cpu)->state < state)
				continue;
			ret = cpuhp_issue_call(cpu, state, true, node);
			if (ret) {
				if (sp->teardown.multi)
					cpuhp_rollback_install(cpu, state, node);
				goto unlock;
			}
		}
	}
	hlist_add_head(node, &sp->list);
unlock:
	mutex_unlock(&cpuhp_state_mutex);
	return ret;
}

int __cpuhp_state_add_instance(cpuhp_state state, hlist_node *node, bool invoke)
{
	cpus_read_lock();
	int ret = __cpuhp_state_add_instance_cpuslocked(state, node, invoke);
	cpus_read_unlock();
	return ret;
}

int __cpuhp_state_remove_instance(cpuhp_state state, hlist_node *node, bool invoke)
{
	BUG_ON(cpuhp_cb_check(state));
	cpuhp_step *sp = cpuhp_get_step(state);
	if (!sp->multi_instance)
		return -EINVAL;

	cpus_read_lock();
	mutex_lock(&cpuhp_state_mutex);
	if (invoke && sp->teardown.multi) {
		int cpu;
		for_each_cpu(cpu, cpu_present_mask)
			if (cpuhp_st(cpu)->state >= state)
				cpuhp_issue_call(cpu, state, false, node);
	}
	hlist_del(node);
	mutex_unlock(&cpuhp_state_mutex);
	cpus_read_unlock();
	return 0;
}

void __cpuhp_remove_state_cpuslocked(cpuhp_state state, bool invoke)
{
	BUG_ON(cpuhp_cb_check(state));
	lockdep_assert_cpus_held();
	cpuhp_step *sp = cpuhp_get_step(state);

	mutex_lock(&cpuhp_state_mutex);
	if (sp->multi_instance) {
		WARN(!hlist_empty(&sp->list), "Error: Removing state %d which has instances left.\n", state);
	} else if (invoke && sp->teardown.single) {
		int cpu;
		for_each_cpu(cpu, cpu_present_mask)
			if (cpuhp_st(cpu)->state >= state)
				cpuhp_issue_call(cpu, state, false, nullptr);
	}
	cpuhp_store_callbacks(state, nullptr, nullptr, nullptr, false);
	mutex_unlock(&cpuhp_state_mutex);
}

void __cpuhp_remove_state(cpuhp_state state, bool invoke)
{
	cpus_read_lock();
	__cpuhp_remove_state_cpuslocked(state, invoke);
	cpus_read_unlock();
}

const char *cpuhp_step_name(int state)
{
	if (state < CPUHP_OFFLINE || state > CPUHP_ONLINE)
		return nullptr;
	mutex_guard g(&cpuhp_state_mutex);
	return cpuhp_get_step(state)->name;
}

cpuhp_state cpuhp_get_state(unsigned int cpu) { return READ_ONCE(cpuhp_st(cpu)->state); }
cpuhp_state cpuhp_get_target(unsigned int cpu) { return READ_ONCE(cpuhp_st(cpu)->target); }

int cpuhp_set_fail(unsigned int cpu, int fail)
{
	if (!cpu_valid(cpu))
		return -EINVAL;
	cpuhp_cpu_state *st = cpuhp_st(cpu);
	if (fail == CPUHP_INVALID) {
		st->fail = CPUHP_INVALID;
		return 0;
	}
	if (fail < CPUHP_OFFLINE || fail > CPUHP_ONLINE)
		return -EINVAL;
	// Starting and dying steps must not fail.
	if (cpuhp_is_atomic_state(fail))
		return -EINVAL;
	// Nor may a dead step, or the bring-up step during a tear-down.
	if (fail <= CPUHP_BRINGUP_CPU && st->state > CPUHP_BRINGUP_CPU)
		return -EINVAL;
	mutex_guard g(&cpuhp_state_mutex);
	cpuhp_step *sp = cpuhp_get_step(fail);
	if (!sp->startup.single && !sp->teardown.single)
		return -EINVAL;
	st->fail = (cpuhp_state)fail;
	return 0;
}

// ---------------------------------------------------------------------------
// Operations.

int _cpu_up(unsigned int cpu, int tasks_frozen, cpuhp_state target)
{
	cpuhp_cpu_state *st = cpuhp_st(cpu);
	int ret = 0;

	cpus_write_lock();
	if (!cpu_valid(cpu) || !cpu_present(cpu)) {
		ret = -EINVAL;
		goto out;
	}
	// A concurrent caller got there first.
	if (st->state >= target)
		goto out;
	if (st->state == CPUHP_OFFLINE) {
		task_struct *idle = idle_thread_get ? idle_thread_get(cpu) : ERR_PTR<task_struct>(-ENOMEM);
		if (IS_ERR(idle)) {
			ret = (int)PTR_ERR(idle);
			goto out;
		}
	}

	cpuhp_tasks_frozen = tasks_frozen;
	cpuhp_set_state(cpu, st, target);
	// Already part way up: the CPU's thread does the rest.
	if (st->state > CPUHP_BRINGUP_CPU) {
		ret = cpuhp_kick_ap_work(cpu);
		if (ret)
			goto out;
	}
	// The controlling CPU's steps, up to starting the CPU; the rest runs
	// on the CPU itself.
	ret = cpuhp_up_callbacks(cpu, st, target < CPUHP_BRINGUP_CPU ? target : CPUHP_BRINGUP_CPU);
out:
	cpus_write_unlock();
	arch_smt_update();
	return ret;
}

int cpu_up(unsigned int cpu, cpuhp_state target)
{
	if (!cpu_valid(cpu) || !cpu_possible(cpu)) {
		pr_err("can't online cpu %d because it is not configured as may-hotadd at boot time\n", (int)cpu);
		return -EINVAL;
	}
	int ret;
	cpu_maps_update_begin();
	if (cpu_hotplug_disabled)
		ret = -EBUSY;
	else
		ret = _cpu_up(cpu, 0, target);
	cpu_maps_update_done();
	return ret;
}

int _cpu_down(unsigned int cpu, int tasks_frozen, cpuhp_state target)
{
	if (num_online_cpus() == 1)
		return -EBUSY;
	if (!cpu_valid(cpu) || !cpu_present(cpu))
		return -EINVAL;

	cpuhp_cpu_state *st = cpuhp_st(cpu);
	int ret = 0;
	cpus_write_lock();
	cpuhp_tasks_frozen = tasks_frozen;
	cpuhp_state prev_state = cpuhp_set_state(cpu, st, target);

	// The online steps run in the CPU's own thread.
	if (st->state > CPUHP_TEARDOWN_CPU) {
		st->target = target > CPUHP_TEARDOWN_CPU ? target : CPUHP_TEARDOWN_CPU;
		ret = cpuhp_kick_ap_work(cpu);
		if (ret)
			goto out;
		if (st->state > CPUHP_TEARDOWN_CPU)
			goto out;
		st->target = target;
	}
	ret = cpuhp_down_callbacks(cpu, st, target);
	if (ret && st->state < prev_state) {
		if (st->state == CPUHP_TEARDOWN_CPU) {
			// The CPU refused to stop: its thread brings it back up.
			cpuhp_reset_state(cpu, st, prev_state);
			__cpuhp_kick_ap(st);
		} else {
			WARN(1, "DEAD callback error for CPU%d", (int)cpu);
		}
	}
out:
	cpus_write_unlock();
	arch_smt_update();
	return ret;
}

int cpu_device_up(unsigned int cpu) { return cpu_up(cpu, CPUHP_ONLINE); }

int cpu_device_down(unsigned int cpu)
{
	int ret;
	cpu_maps_update_begin();
	if (cpu_hotplug_disabled)
		ret = -EBUSY;
	else
		ret = _cpu_down(cpu, 0, CPUHP_OFFLINE);
	cpu_maps_update_done();
	return ret;
}

// No CPU devices exist yet: the CPU number stands for its device.
int add_cpu(unsigned int cpu)
{
	if (!cpu_valid(cpu) || !cpu_possible(cpu))
		return -ENODEV;
	return cpu_device_up(cpu);
}

int remove_cpu(unsigned int cpu)
{
	if (!cpu_valid(cpu) || !cpu_possible(cpu))
		return -ENODEV;
	return cpu_device_down(cpu);
}

void bringup_nonboot_cpus(unsigned int max_cpus)
{
	int cpu;
	for_each_cpu(cpu, cpu_present_mask) {
		if (num_online_cpus() >= max_cpus)
			break;
		if (!cpu_online(cpu))
			cpu_up(cpu, CPUHP_ONLINE);
	}
}

int bringup_hibernate_cpu(unsigned int sleep_cpu)
{
	if (cpu_valid(sleep_cpu) && cpu_online(sleep_cpu))
		return 0;
	pr_info("Hibernated on a CPU that is offline! Bringing CPU up.\n");
	int ret = cpu_up(sleep_cpu, CPUHP_ONLINE);
	if (ret)
		pr_err("Failed to bring hibernate-CPU up!\n");
	return ret;
}

void smp_shutdown_nonboot_cpus(unsigned int primary_cpu)
{
	cpu_maps_update_begin();
	if (!cpu_valid(primary_cpu) || !cpu_online(primary_cpu))
		primary_cpu = cpumask_first(cpu_online_mask);
	int cpu;
	for_each_cpu(cpu, cpu_online_mask) {
		if ((unsigned int)cpu == primary_cpu)
			continue;
		int error = cpu_hotplug_disabled ? -EBUSY : _cpu_down(cpu, 0, CPUHP_OFFLINE);
		if (error) {
			pr_err("Failed to offline CPU%d - error=%d", cpu, error);
			break;
		}
	}
	BUG_ON(num_online_cpus() > 1);
	// The system is about to restart: hotplug stays off.
	cpu_hotplug_disabled++;
	cpu_maps_update_done();
}

namespace {
constinit cpumask frozen_cpus = {};
} // namespace

int freeze_secondary_cpus(int primary)
{
	int error = 0;
	cpu_maps_update_begin();
	if (primary == -1) {
		primary = (int)cpumask_first(cpu_online_mask);
		if (housekeeping_enabled(HK_FLAG_TIMER) && !housekeeping_test_cpu(primary, HK_FLAG_TIMER))
			primary = housekeeping_any_cpu(HK_FLAG_TIMER);
	} else if (!cpu_valid((unsigned int)primary) || !cpu_online((unsigned int)primary)) {
		primary = (int)cpumask_first(cpu_online_mask);
	}

	cpumask_clear(&frozen_cpus);
	pr_info("Disabling non-boot CPUs ...\n");
	int cpu;
	for_each_cpu(cpu, cpu_online_mask) {
		if (cpu == primary)
			continue;
		error = _cpu_down(cpu, 1, CPUHP_OFFLINE);
		if (!error) {
			cpumask_set_cpu(cpu, &frozen_cpus);
		} else {
			pr_err("Error taking CPU%d down: %d\n", cpu, error);
			break;
		}
	}
	if (!error)
		BUG_ON(num_online_cpus() > 1);
	else
		pr_err("Non-boot CPUs are not disabled\n");
	// Thawing undoes this on every path.
	cpu_hotplug_disabled++;
	cpu_maps_update_done();
	return error;
}

void thaw_secondary_cpus()
{
	cpu_maps_update_begin();
	__cpu_hotplug_enable();
	if (cpumask_empty(&frozen_cpus))
		goto out;
	pr_info("Enabling non-boot CPUs ...\n");
	arch_thaw_secondary_cpus_begin();
	int cpu;
	for_each_cpu(cpu, &frozen_cpus) {
		int error = _cpu_up(cpu, 1, CPUHP_ONLINE);
		if (!error)
			pr_info("CPU%d is up\n", cpu);
		else
			pr_warn("Error taking CPU%d up: %d\n", cpu, error);
	}
	arch_thaw_secondary_cpus_end();
	cpumask_clear(&frozen_cpus);
out:
	cpu_maps_update_done();
}

// ---------------------------------------------------------------------------
// Boot.

void boot_cpu_hotplug_init()
{
	unsigned int cpu = smp_processor_id();
	cpumask_set_cpu(cpu, &cpus_booted_once_mask);
	cpuhp_st(cpu)->state = CPUHP_ONLINE;
}

// Runs the starting steps on the CPU coming up, with interrupts off.
void notify_cpu_starting(unsigned int cpu)
{
	cpuhp_cpu_state *st = cpuhp_st(cpu);
	cpuhp_state target = st->target < CPUHP_AP_ONLINE ? st->target : CPUHP_AP_ONLINE;
	rcu_cpu_starting(cpu);
	cpumask_set_cpu(cpu, &cpus_booted_once_mask);
	// Starting steps must not fail.
	WARN_ON_ONCE(cpuhp_invoke_callback_range(true, cpu, st, target, true));
}

// The dying CPU's steps, inside stop-machine (interrupts off).
int cpuhp_run_dying_steps(unsigned int cpu)
{
	cpuhp_cpu_state *st = cpuhp_st(cpu);
	cpuhp_state target = st->target > CPUHP_AP_OFFLINE ? st->target : CPUHP_AP_OFFLINE;
	WARN(st->state != CPUHP_AP_ONLINE, "CPU%u: dying from state %d\n", cpu, (int)st->state);
	// Dying steps must not fail.
	WARN_ON_ONCE(cpuhp_invoke_callback_range(false, cpu, st, target, true));
	return 0;
}

// The CPU reached its idle loop: hand over to the waiting controller.
void cpuhp_ap_reached_idle(unsigned int cpu)
{
	cpuhp_cpu_state *st = cpuhp_st(cpu);
	st->state = CPUHP_AP_ONLINE_IDLE;
	complete_ap_thread(st, true);
}

// The CPU left the kernel: its state and the completion the controller
// waits on in takedown_cpu().
void cpuhp_ap_report_dead(unsigned int cpu)
{
	cpuhp_cpu_state *st = cpuhp_st(cpu);
	BUG_ON(st->state != CPUHP_AP_OFFLINE);
	st->state = CPUHP_AP_IDLE_DEAD;
}

void cpuhp_complete_idle_dead(void *arg)
{
	complete_ap_thread((cpuhp_cpu_state *)arg, false);
}

void *cpuhp_ap_record(unsigned int cpu) { return cpuhp_st(cpu); }

void cpuhp_wait_ap(unsigned int cpu, bool bringup) { wait_for_ap_thread(cpuhp_st(cpu), bringup); }

task_struct *cpuhp_thread_of(unsigned int cpu) { return cpuhp_st(cpu)->thread; }

// Boot options.

constinit unsigned int setup_max_cpus = NR_CPUS;

__weak void arch_disable_smp_support() {}

namespace {

constinit cpu_mitigations_mode cpu_mitigations = CPU_MITIGATIONS_AUTO;

int __init mitigations_parse_cmdline(char *arg)
{
	if (!arg)
		arg = (char *)"";
	if (!strcmp(arg, "off"))
		cpu_mitigations = CPU_MITIGATIONS_OFF;
	else if (!strcmp(arg, "auto"))
		cpu_mitigations = CPU_MITIGATIONS_AUTO;
	else if (!strcmp(arg, "auto,nosmt"))
		cpu_mitigations = CPU_MITIGATIONS_AUTO_NOSMT;
	else
		pr_crit("Unsupported mitigations=%s, system may still be vulnerable\n", arg);
	return 0;
}
early_param("mitigations", mitigations_parse_cmdline);

int __init nosmp(char *)
{
	setup_max_cpus = 0;
	arch_disable_smp_support();
	return 0;
}
early_param("nosmp", nosmp);

int __init nrcpus(char *str)
{
	int nr_cpus = 0;
	get_option(&str, &nr_cpus);
	// The limit only shrinks.
	if (nr_cpus > 0 && (unsigned int)nr_cpus < nr_cpu_ids)
		nr_cpu_ids = (unsigned int)nr_cpus;
	return 0;
}
early_param("nr_cpus", nrcpus);

int __init maxcpus(char *str)
{
	int n = 0;
	get_option(&str, &n);
	setup_max_cpus = n < 0 ? 0 : (unsigned int)n;
	if (setup_max_cpus == 0)
		arch_disable_smp_support();
	return 0;
}
early_param("maxcpus", maxcpus);

} // namespace

bool cpu_mitigations_off() { return cpu_mitigations == CPU_MITIGATIONS_OFF; }
bool cpu_mitigations_auto_nosmt() { return cpu_mitigations == CPU_MITIGATIONS_AUTO_NOSMT; }

} // namespace zorka
