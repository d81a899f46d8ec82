// Tree RCU on the running kernel: grace periods wait for readers (also for
// a reader preempted inside its section), callbacks run in order after
// them, barriers, expedited and polled grace periods, batched freeing, and
// the stall report.
#include <zorka/cpumask.h>
#include <zorka/jiffies.h>
#include <zorka/kthread.h>
#include <zorka/ktest.h>
#include <zorka/preempt.h>
#include <zorka/rcupdate.h>
#include <zorka/rcupdate_wait.h>
#include <zorka/sched.h>
#include <zorka/slab.h>
#include <zorka/smp.h>
#include <zorka/timer.h>
#include <zorka/vmalloc.h>

#include "../tree.h"

using namespace zorka;

namespace {

// Waits (sleeping) until cond holds; false if it never does within a
// bound far beyond any normal grace period, so that a broken grace period
// fails the case instead of hanging the boot.
template <typename Cond>
bool wait_until(Cond cond)
{
	for (int i = 0; i < 5000; i++) {
		if (cond())
			return true;
		schedule_timeout_uninterruptible(1);
	}
	return cond();
}

// The same, without sleeping: the waiting thread stays runnable, so it
// needs no wake-up to see the condition.
template <typename Cond>
bool spin_until(Cond cond)
{
	unsigned long end = jiffies + 5000;
	while (time_before(jiffies, end)) {
		if (cond())
			return true;
		cpu_relax();
	}
	return cond();
}

void spin_jiffies(unsigned long n)
{
	unsigned long end = jiffies + n;
	while (time_before(jiffies, end))
		cpu_relax();
}

struct ordered_cb {
	rcu_head head;
	int id;
};

constexpr int NCB = 40;
ordered_cb cbs[NCB];
int run_order[NCB];
int nrun;

void record_cb(rcu_head *h)
{
	auto *c = container_of(h, ordered_cb, head);
	run_order[__atomic_fetch_add(&nrun, 1, __ATOMIC_RELAXED)] = c->id;
}

// A reader kthread that stays inside its section until released; it is
// preempted there whenever the test runs.
struct reader_state {
	int inside;
	int release;
	int done;
};

int reader_fn(void *arg)
{
	auto *rs = (reader_state *)arg;
	rcu_read_lock();
	__atomic_store_n(&rs->inside, 1, __ATOMIC_SEQ_CST);
	while (!__atomic_load_n(&rs->release, __ATOMIC_SEQ_CST))
		cpu_relax();
	__atomic_store_n(&rs->done, 1, __ATOMIC_SEQ_CST);
	rcu_read_unlock();
	return 0;
}

struct sync_state {
	reader_state *rs;
	int reader_done_at_return; // the reader's done flag when the wait returned
	int returned;
};

int expedited_waiter_fn(void *arg)
{
	auto *ss = (sync_state *)arg;
	synchronize_rcu_expedited();
	ss->reader_done_at_return = __atomic_load_n(&ss->rs->done, __ATOMIC_SEQ_CST);
	__atomic_store_n(&ss->returned, 1, __ATOMIC_SEQ_CST);
	return 0;
}

int normal_waiter_fn(void *arg)
{
	auto *ss = (sync_state *)arg;
	call_rcu_func_t crcu[] = { call_rcu };
	rcu_synchronize rs[1];
	__wait_rcu_gp(false, 1, crcu, rs);
	ss->reader_done_at_return = __atomic_load_n(&ss->rs->done, __ATOMIC_SEQ_CST);
	__atomic_store_n(&ss->returned, 1, __ATOMIC_SEQ_CST);
	return 0;
}

// Starts a reader, then a waiter; checks that the waiter stays blocked
// while the reader is inside and returns only after the reader left. With
// both on one CPU the waiter preempts the reader, so only the reader's
// place on the leaf's blocked list can hold the grace period. Otherwise the
// scheduler places the waiter, on another CPU when one is free, and the
// reader's CPU itself owes the quiescent state.
void check_wait_covers_reader(ktest *kt, int (*waiter)(void *), bool same_cpu)
{
	unsigned int rcpu = cpumask_first(cpu_online_mask);
	unsigned int wcpu = rcpu;
	reader_state rs = {};
	sync_state ss = { &rs, 0, 0 };
	task_struct *r = kthread_create(reader_fn, &rs, "rcu_reader");
	KT_EXPECT_FALSE(IS_ERR(r));
	if (IS_ERR(r))
		return;
	kthread_bind(r, rcpu);
	wake_up_process(r);
	KT_EXPECT_TRUE(spin_until([&] { return __atomic_load_n(&rs.inside, __ATOMIC_SEQ_CST) != 0; }));
	task_struct *w = kthread_create(waiter, &ss, "rcu_waiter");
	KT_EXPECT_FALSE(IS_ERR(w));
	if (IS_ERR(w)) {
		__atomic_store_n(&rs.release, 1, __ATOMIC_SEQ_CST);
		return;
	}
	if (same_cpu)
		kthread_bind(w, wcpu);
	wake_up_process(w);
	// Plenty of grace periods' worth of ticks pass while the reader holds.
	spin_jiffies(100);
	KT_EXPECT_EQ(__atomic_load_n(&ss.returned, __ATOMIC_SEQ_CST), 0);
	if (same_cpu)
		KT_EXPECT_TRUE(READ_ONCE(r->rcu_read_unlock_special.b.blocked));
	__atomic_store_n(&rs.release, 1, __ATOMIC_SEQ_CST);
	KT_EXPECT_TRUE(spin_until([&] { return __atomic_load_n(&ss.returned, __ATOMIC_SEQ_CST) != 0; }));
	KT_EXPECT_EQ(ss.reader_done_at_return, 1);
}

// The head's offset must fit the 4095 that tells it from a function.
struct vobj {
	long tag;
	rcu_head rh;
	char payload[8192];
};

} // namespace

KTEST(rcu, callbacks_run_after_the_grace_period_in_queue_order)
{
	nrun = 0;
	// Queued inside a reader: none may run before it leaves.
	rcu_read_lock();
	for (int i = 0; i < NCB; i++) {
		cbs[i].id = i;
		call_rcu(&cbs[i].head, record_cb);
	}
	for (int i = 0; i < 50; i++)
		cpu_relax();
	KT_EXPECT_EQ(__atomic_load_n(&nrun, __ATOMIC_SEQ_CST), 0);
	rcu_read_unlock();
	rcu_barrier();
	KT_EXPECT_EQ(nrun, NCB);
	bool in_order = true;
	for (int i = 0; i < NCB; i++)
		in_order &= run_order[i] == i;
	KT_EXPECT_TRUE(in_order);
}

namespace {

constexpr int PER_CPU_CBS = 8;
struct cpu_cb {
	rcu_head head;
	int seq;
	int ran_after; // the CPU's run count when this one ran
};
cpu_cb per_cpu_cbs[NR_CPUS][PER_CPU_CBS];
int per_cpu_runs[NR_CPUS];

void record_cpu_cb(rcu_head *h)
{
	auto *c = container_of(h, cpu_cb, head);
	int cpu = (int)((c - &per_cpu_cbs[0][0]) / PER_CPU_CBS);
	c->ran_after = __atomic_fetch_add(&per_cpu_runs[cpu], 1, __ATOMIC_RELAXED);
}

void queue_cpu_cbs(void *)
{
	unsigned int cpu = smp_processor_id();
	for (int i = 0; i < PER_CPU_CBS; i++) {
		per_cpu_cbs[cpu][i] = { {}, i, -1 };
		call_rcu(&per_cpu_cbs[cpu][i].head, record_cpu_cb);
	}
}

} // namespace

// Callbacks queued on every CPU (from a cross-CPU call, so each lands on
// its CPU's own list) all run before rcu_barrier returns, each CPU's in
// the order they were queued.
KTEST(rcu, barrier_waits_for_the_callbacks_of_every_cpu)
{
	unsigned int cpu;
	int ncpus = 0;
	for_each_online_cpu(cpu) {
		per_cpu_runs[cpu] = 0;
		KT_EXPECT_EQ(smp_call_function_single((int)cpu, queue_cpu_cbs, nullptr, 1), 0);
		ncpus++;
	}
	rcu_barrier();
	bool all_ran_in_order = true;
	for_each_online_cpu(cpu) {
		all_ran_in_order &= per_cpu_runs[cpu] == PER_CPU_CBS;
		for (int i = 0; i < PER_CPU_CBS; i++)
			all_ran_in_order &= per_cpu_cbs[cpu][i].ran_after == i;
	}
	KT_EXPECT_TRUE(all_ran_in_order);
	KT_EXPECT_GE(ncpus, 1);
}

KTEST(rcu, barrier_with_nothing_queued_returns)
{
	rcu_barrier();
	rcu_barrier();
	KT_EXPECT_EQ(rcu_seq_state(rcu_state.barrier_sequence), 0);
}

KTEST(rcu, normal_grace_period_waits_for_a_preempted_reader)
{
	check_wait_covers_reader(kt, normal_waiter_fn, true);
	// The reader's leaf holds no blocked readers afterwards.
	KT_EXPECT_TRUE(list_empty(&this_rdp()->mynode->blkd_tasks));
}

KTEST(rcu, expedited_grace_period_waits_for_a_preempted_reader)
{
	check_wait_covers_reader(kt, expedited_waiter_fn, true);
	KT_EXPECT_EQ(rcu_seq_state(rcu_state.expedited_sequence), 0);
}

KTEST(rcu, grace_periods_wait_for_a_reader_with_the_waiter_placed_freely)
{
	check_wait_covers_reader(kt, normal_waiter_fn, false);
	check_wait_covers_reader(kt, expedited_waiter_fn, false);
}

KTEST(rcu, synchronize_and_expedited_advance_their_counters)
{
	unsigned long g = rcu_get_gp_seq();
	unsigned long e = rcu_state.expedited_sequence;
	synchronize_rcu_expedited();
	KT_EXPECT_TRUE(ULONG_CMP_GE(rcu_state.expedited_sequence, rcu_seq_snap_val(e)));
	call_rcu_func_t crcu[] = { call_rcu, call_rcu };
	rcu_synchronize rs[2];
	// The same flavour twice is waited for once.
	__wait_rcu_gp(false, 2, crcu, rs);
	KT_EXPECT_TRUE(ULONG_CMP_GE(rcu_get_gp_seq(), rcu_seq_snap_val(g)));
	KT_EXPECT_TRUE(rcu_is_watching());
}

KTEST(rcu, polled_cookie_is_done_only_after_a_full_grace_period)
{
	// A reader that began before the cookie was taken holds it, even
	// while the reader is preempted.
	rcu_read_lock();
	unsigned long cookie = start_poll_synchronize_rcu();
	for (int i = 0; i < 20; i++) {
		unsigned long j = jiffies;
		while (jiffies == j)
			cpu_relax();
	}
	KT_EXPECT_FALSE(poll_state_synchronize_rcu(cookie));
	rcu_read_unlock();
	KT_EXPECT_TRUE(wait_until([&] { return poll_state_synchronize_rcu(cookie); }));
	// Cookies only move forward: one taken now is not done yet.
	KT_EXPECT_FALSE(poll_state_synchronize_rcu(get_state_synchronize_rcu()));
}

KTEST(rcu, kvfree_rcu_frees_after_the_grace_period)
{
	vobj *a = (vobj *)vmalloc(sizeof(vobj));
	vobj *b = (vobj *)vmalloc(sizeof(vobj));
	void *c = vmalloc(4096);
	KT_EXPECT_TRUE(a && b && c);
	if (!a || !b || !c)
		return;
	rcu_read_lock();
	kvfree_rcu(a, rh);
	kvfree_rcu(b, rh);
	// Still readable inside the section.
	KT_EXPECT_TRUE(find_vm_area(a) != nullptr);
	KT_EXPECT_TRUE(find_vm_area(b) != nullptr);
	rcu_read_unlock();
	// The single-argument form waits in the caller if it must.
	kvfree_rcu_mightsleep(c);
	KT_EXPECT_TRUE(wait_until([&] { return !find_vm_area(a) && !find_vm_area(b) && !find_vm_area(c); }));
}

KTEST(rcu, idle_and_interrupt_nesting_counters)
{
	// Interrupts nest on a running CPU without leaving the watched state.
	unsigned long flags;
	local_irq_save(flags);
	rcu_data *rdp = this_rdp();
	long base = rdp->dynticks_nmi_nesting;
	int d = rdp->dynticks;
	KT_EXPECT_EQ(base, DYNTICK_IRQ_NONIDLE);
	rcu_irq_enter();
	rcu_irq_enter();
	KT_EXPECT_EQ(rdp->dynticks_nmi_nesting, DYNTICK_IRQ_NONIDLE + 4);
	rcu_irq_exit();
	rcu_irq_exit();
	KT_EXPECT_EQ(rdp->dynticks_nmi_nesting, DYNTICK_IRQ_NONIDLE);
	KT_EXPECT_EQ(rdp->dynticks, d);
	// A momentary quiescent state moves the counter by two and keeps it odd.
	rcu_momentary_dyntick_idle();
	KT_EXPECT_EQ(rdp->dynticks, d + 2);
	KT_EXPECT_TRUE(rcu_is_watching());
	local_irq_restore(flags);
}

// A reader spinning with preemption off past the stall time-out holds the
// grace period up and gets it reported; the system test reads the console.
// The grace period starts while the reader runs (the kthread may preempt
// it once on the way): then either this CPU owes its quiescent state and
// reports itself, or the preempted reader blocks the grace period and
// another report names it.
KTEST(rcu_stall, spinning_with_preemption_off_reports_a_stall)
{
	int old_timeout = rcu_cpu_stall_timeout;
	rcu_cpu_stall_timeout = 3; // 750 jiffies
	unsigned long t = (unsigned long)rcu_jiffies_till_stall_check();
	// A grace period already under way keeps the deadline it started
	// with, the default's: let it end, so the one stalled below has the
	// short one.
	synchronize_rcu();
	rcu_read_lock();
	unsigned long cookie = start_poll_synchronize_rcu();
	KT_EXPECT_TRUE(spin_until([&] { return rcu_gp_in_progress(); }));
	// This grace period has the short deadline.
	KT_EXPECT_EQ(READ_ONCE(rcu_state.jiffies_stall) - READ_ONCE(rcu_state.gp_start), t);
	preempt_disable();
	spin_jiffies(t + 250);
	// The report re-armed the deadline well past the first one.
	bool reported = rcu_gp_in_progress() &&
			time_after(READ_ONCE(rcu_state.jiffies_stall), READ_ONCE(rcu_state.gp_start) + t);
	preempt_enable();
	rcu_read_unlock();
	KT_EXPECT_TRUE(reported);
	KT_EXPECT_TRUE(wait_until([&] { return poll_state_synchronize_rcu(cookie); }));
	rcu_cpu_stall_timeout = old_timeout;
}
