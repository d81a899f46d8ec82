// Tree RCU under load on four CPUs: a reader on every CPU checks the
// objects it finds while updaters keep replacing them and retiring the old
// ones through call_rcu, synchronize_rcu and synchronize_rcu_expedited, and
// CPUs 1-3 go down and come back while the grace periods run. A retired
// object is poisoned in place and kept until the end, so a reader that
// still holds one after its grace period reads the poison, not memory that
// somebody else reused.
#include <zorka/bottom_half.h>
#include <zorka/cpu.h>
#include <zorka/cpumask.h>
#include <zorka/err.h>
#include <zorka/jiffies.h>
#include <zorka/kthread.h>
#include <zorka/ktest.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/rcupdate.h>
#include <zorka/sched.h>
#include <zorka/slab.h>
#include <zorka/smp.h>
#include <zorka/timer.h>

#include "../tree.h"

using namespace zorka;

namespace {

constexpr long LIVE = 0x1f2e3d4c5b6a7988L;
constexpr long POISON = 0x6b6b6b6b6b6b6b6bL;
constexpr int PAYLOAD = 6;

struct torture_obj {
	long magic;
	unsigned long seq;
	long payload[PAYLOAD];
	rcu_head rh;
	torture_obj *next_retired;
};

long payload_of(unsigned long seq, int i) { return (long)(seq * 0x9e3779b97f4a7c15UL) ^ i; }

constexpr int NUPDATERS = 3;
constexpr int CYCLES = 600; // per updater
constexpr int MIN_HOTPLUG_ROUNDS = 2;
constexpr unsigned int NREADERS = 4;

enum { RETIRE_CALL_RCU, RETIRE_SYNC, RETIRE_EXPEDITED, NR_RETIRE };

// One published object per updater; readers look at all of them.
torture_obj *slots[NUPDATERS];

// Every retired object, poisoned, until the test frees them all.
torture_obj *retired;
int nretired;

struct reader_stats {
	unsigned long reads;
	unsigned long home_reads; // done on the CPU the reader belongs to
	unsigned long preempted;  // sections in which the reader was switched out
	unsigned long errors;
	long bad_magic;		  // the first wrong magic seen
	unsigned long bad_seq;
};

struct torture_state {
	reader_stats readers[NREADERS];
	task_struct *reader_tasks[NREADERS];
	int updaters_done;
	int hotplug_rounds;
	int hotplug_failures;
	int queued[NR_RETIRE];
	int cbs_run;
	unsigned long next_seq;
};

torture_state ts;

void put_retired(torture_obj *p)
{
	p->magic = POISON;
	p->seq = (unsigned long)POISON;
	for (long &v : p->payload)
		v = POISON;
	torture_obj *head = __atomic_load_n(&retired, __ATOMIC_RELAXED);
	do
		p->next_retired = head;
	while (!__atomic_compare_exchange_n(&retired, &head, p, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED));
	__atomic_add_fetch(&nretired, 1, __ATOMIC_RELAXED);
}

void retire_cb(rcu_head *h)
{
	put_retired(container_of(h, torture_obj, rh));
	__atomic_add_fetch(&ts.cbs_run, 1, __ATOMIC_RELAXED);
}

torture_obj *new_obj()
{
	auto *p = (torture_obj *)kmalloc(sizeof(torture_obj), GFP_KERNEL);
	if (!p)
		return nullptr;
	p->seq = __atomic_add_fetch(&ts.next_seq, 1, __ATOMIC_RELAXED);
	for (int i = 0; i < PAYLOAD; i++)
		p->payload[i] = payload_of(p->seq, i);
	p->next_retired = nullptr;
	p->magic = LIVE;
	return p;
}

// Reads an object twice in the caller's section, around a delay, so that a
// grace period ending under the reader's feet shows as poison on the second
// look.
bool check_obj(reader_stats *rs, torture_obj *p, bool linger)
{
	for (int pass = 0; pass < (linger ? 2 : 1); pass++) {
		long magic = READ_ONCE(p->magic);
		unsigned long seq = READ_ONCE(p->seq);
		bool ok = magic == LIVE;
		for (int i = 0; ok && i < PAYLOAD; i++)
			ok = READ_ONCE(p->payload[i]) == payload_of(seq, i);
		if (!ok) {
			if (__atomic_fetch_add(&rs->errors, 1, __ATOMIC_RELAXED) == 0) {
				rs->bad_magic = magic;
				rs->bad_seq = seq;
			}
			return false;
		}
		if (linger && pass == 0)
			for (int i = 0; i < 200; i++)
				cpu_relax();
	}
	return true;
}

// Keeps looking at p for about the given number of ticks.
void check_hold(reader_stats *rs, torture_obj *p, unsigned long ticks)
{
	unsigned long end = jiffies + ticks;
	while (check_obj(rs, p, true) && time_before(jiffies, end))
		cpu_relax();
}

torture_obj *pick(unsigned long n)
{
	return rcu_dereference(slots[n % NUPDATERS]);
}

// Switches out inside the current section: a preemption, which is what
// a preemptible reader may undergo.
void preempt_inside()
{
	set_tsk_need_resched(current);
	set_preempt_need_resched();
	preempt_disable();
	preempt_enable();
}

int reader_fn(void *arg)
{
	unsigned int home = (unsigned int)(unsigned long)arg;
	reader_stats *rs = &ts.readers[home];
	for (unsigned long n = 0; !kthread_should_stop(); n++) {
		// The kinds of section this kernel counts as a reader.
		switch (n % 4) {
		case 0: { // nested, switched out between the looks
			// Now and then it stays in long on both sides of the
			// switch, so that grace periods start under it and get
			// the chance to end too early.
			unsigned long hold = !((n / 4) % 8) ? 2 : 0;
			rcu_read_lock();
			torture_obj *a = pick(n);
			check_obj(rs, a, false);
			rcu_read_lock();
			torture_obj *b = pick(n + 1);
			check_hold(rs, b, hold);
			preempt_inside();
			if (READ_ONCE(current->rcu_read_unlock_special.b.blocked))
				rs->preempted++;
			check_hold(rs, b, hold);
			rcu_read_unlock();
			check_obj(rs, a, true);
			rcu_read_unlock();
			break;
		}
		case 1:
			preempt_disable();
			check_obj(rs, pick(n), true);
			preempt_enable();
			break;
		case 2:
			local_bh_disable();
			check_obj(rs, pick(n), true);
			local_bh_enable();
			break;
		default: // long enough for ticks and interrupts to land inside
			rcu_read_lock();
			check_obj(rs, pick(n), true);
			for (int i = 0; i < 2000; i++)
				cpu_relax();
			check_obj(rs, pick(n + 2), true);
			rcu_read_unlock();
			break;
		}
		rs->reads++;
		if (raw_smp_processor_id() == home)
			rs->home_reads++;
		// Leave room for the updaters and the hotplug work.
		if (!(n & 63))
			schedule_timeout_uninterruptible(1);
	}
	return 0;
}

int updater_fn(void *arg)
{
	int id = (int)(unsigned long)arg;
	for (int cycle = 0;
	     (cycle < CYCLES || READ_ONCE(ts.hotplug_rounds) < MIN_HOTPLUG_ROUNDS) && !kthread_should_stop();
	     cycle++) {
		torture_obj *p = new_obj();
		if (!p) {
			msleep(1);
			continue;
		}
		torture_obj *old = rcu_dereference_protected(slots[id], true);
		rcu_assign_pointer(slots[id], p);
		int how = (cycle + id) % NR_RETIRE;
		__atomic_add_fetch(&ts.queued[how], 1, __ATOMIC_RELAXED);
		switch (how) {
		case RETIRE_CALL_RCU:
			call_rcu(&old->rh, retire_cb);
			break;
		case RETIRE_SYNC:
			synchronize_rcu();
			put_retired(old);
			break;
		default:
			synchronize_rcu_expedited();
			put_retired(old);
			break;
		}
		if (!(cycle & 15))
			schedule_timeout_uninterruptible(1);
	}
	__atomic_add_fetch(&ts.updaters_done, 1, __ATOMIC_SEQ_CST);
	ktest_wait_for_stop();
	return 0;
}

// Takes CPUs 1-3 down and up, one at a time, until the updaters are done.
// Each CPU's reader may run anywhere while its CPU is away, so that it is
// pushed off the CPU going down, and is sent back afterwards.
int hotplug_fn(void *)
{
	unsigned int last = NREADERS - 1;
	while (__atomic_load_n(&ts.updaters_done, __ATOMIC_SEQ_CST) < NUPDATERS && !kthread_should_stop()) {
		for (unsigned int cpu = 1; cpu <= last; cpu++) {
			task_struct *r = ts.reader_tasks[cpu];
			set_cpus_allowed_ptr(r, cpu_possible_mask);
			if (remove_cpu(cpu))
				__atomic_add_fetch(&ts.hotplug_failures, 1, __ATOMIC_RELAXED);
			msleep(10);
			if (add_cpu(cpu))
				__atomic_add_fetch(&ts.hotplug_failures, 1, __ATOMIC_RELAXED);
			cpumask_t home;
			cpumask_clear(&home);
			cpumask_set_cpu(cpu, &home);
			set_cpus_allowed_ptr(r, &home);
		}
		__atomic_add_fetch(&ts.hotplug_rounds, 1, __ATOMIC_SEQ_CST);
	}
	ktest_wait_for_stop();
	return 0;
}

// Waits (sleeping) until cond holds, for a bound far beyond a normal run
// so that a stuck grace period fails the case rather than hanging it.
template <typename Cond>
bool wait_until(Cond cond)
{
	for (int i = 0; i < 150 * HZ && !cond(); i++)
		schedule_timeout_uninterruptible(1);
	return cond();
}

} // namespace

KTEST(rcu_torture_smp4, readers_never_see_a_retired_object_across_hotplug)
{
	if (num_online_cpus() != NREADERS) {
		KT_FAIL("needs %u CPUs online, has %u", NREADERS, num_online_cpus());
		return;
	}
	ts = {};
	retired = nullptr;
	nretired = 0;
	for (auto &s : slots) {
		s = new_obj();
		KT_EXPECT_TRUE(s != nullptr);
		if (!s)
			return;
	}
	unsigned long gp_start = rcu_get_gp_seq();
	unsigned long exp_start = READ_ONCE(rcu_state.expedited_sequence);

	for (unsigned int cpu = 0; cpu < NREADERS; cpu++) {
		task_struct *t = kthread_create(reader_fn, (void *)(unsigned long)cpu, "rcu_torture_r/%u", cpu);
		KT_EXPECT_FALSE(IS_ERR(t));
		if (IS_ERR(t))
			return;
		kthread_bind(t, cpu);
		ts.reader_tasks[cpu] = t;
		wake_up_process(t);
	}
	task_struct *updaters[NUPDATERS];
	for (int i = 0; i < NUPDATERS; i++) {
		updaters[i] = kthread_run(updater_fn, (void *)(unsigned long)i, "rcu_torture_w/%d", i);
		KT_EXPECT_FALSE(IS_ERR(updaters[i]));
		if (IS_ERR(updaters[i]))
			return;
	}
	task_struct *hotplug = kthread_run(hotplug_fn, nullptr, "rcu_torture_hp");
	KT_EXPECT_FALSE(IS_ERR(hotplug));
	if (IS_ERR(hotplug))
		return;

	KT_EXPECT_TRUE(wait_until([] { return __atomic_load_n(&ts.updaters_done, __ATOMIC_SEQ_CST) == NUPDATERS; }));
	// The hotplug thread finishes its round with every CPU back up.
	KT_EXPECT_EQ(kthread_stop(hotplug), 0);
	for (task_struct *t : updaters)
		KT_EXPECT_EQ(kthread_stop(t), 0);
	for (task_struct *t : ts.reader_tasks)
		KT_EXPECT_EQ(kthread_stop(t), 0);
	rcu_barrier();

	KT_EXPECT_EQ(num_online_cpus(), NREADERS);
	KT_EXPECT_EQ(ts.hotplug_failures, 0);
	KT_EXPECT_GE(ts.hotplug_rounds, MIN_HOTPLUG_ROUNDS);
	unsigned long preempted = 0;
	for (unsigned int cpu = 0; cpu < NREADERS; cpu++) {
		reader_stats *rs = &ts.readers[cpu];
		if (rs->errors)
			KT_FAIL("reader %u: %lu bad reads, first magic %lx seq %lx", cpu, rs->errors,
				(unsigned long)rs->bad_magic, rs->bad_seq);
		KT_EXPECT_GT(rs->home_reads, 0ul);
		preempted += rs->preempted;
	}
	KT_EXPECT_GT(preempted, 0ul);
	pr_info("rcu_torture: reads %lu/%lu/%lu/%lu (%lu preempted), retired %d/%d/%d (call_rcu/sync/expedited), "
		"%d hotplug rounds\n",
		ts.readers[0].reads, ts.readers[1].reads, ts.readers[2].reads, ts.readers[3].reads, preempted,
		ts.queued[RETIRE_CALL_RCU], ts.queued[RETIRE_SYNC], ts.queued[RETIRE_EXPEDITED], ts.hotplug_rounds);
	// Every retired object went through its grace period, all three ways.
	int queued = 0;
	for (int how = 0; how < NR_RETIRE; how++) {
		KT_EXPECT_GT(ts.queued[how], 0);
		queued += ts.queued[how];
	}
	KT_EXPECT_EQ(ts.cbs_run, ts.queued[RETIRE_CALL_RCU]);
	KT_EXPECT_EQ(nretired, queued);
	KT_EXPECT_TRUE(ULONG_CMP_GE(rcu_get_gp_seq(), rcu_seq_snap_val(gp_start)));
	KT_EXPECT_TRUE(ULONG_CMP_GE(READ_ONCE(rcu_state.expedited_sequence), rcu_seq_snap_val(exp_start)));

	int freed = 0;
	for (torture_obj *p = retired, *next; p; p = next) {
		next = p->next_retired;
		freed += p->magic == POISON;
		kfree(p);
	}
	KT_EXPECT_EQ(freed, queued);
	for (auto &s : slots) {
		kfree(s);
		s = nullptr;
	}
	retired = nullptr;
}
