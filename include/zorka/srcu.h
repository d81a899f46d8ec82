// Sleepable RCU: an RCU flavour whose readers may sleep.
//
// Each user owns a domain (srcu_struct); its readers delay only that
// domain's grace periods. A reader counts itself in a per-CPU lock counter
// of one of two indices, and later in the matching unlock counter; a grace
// period flips the index new readers use and waits until the lock and
// unlock sums of the old index are equal. Requests climb a small node tree
// so that many CPUs asking for the same grace period take the domain lock
// once; a delayed work item drives the grace periods, and callbacks run
// from per-CPU work items.
#pragma once

#include <zorka/atomic.h>
#include <zorka/completion.h>
#include <zorka/mutex.h>
#include <zorka/percpu-defs.h>
#include <zorka/rcupdate.h>
#include <zorka/spinlock.h>
#include <zorka/timer.h>
#include <zorka/types.h>
#include <zorka/workqueue.h>

namespace zorka {

// Node geometry, as the RCU tree lays out NR_CPUS: one root over leaves of
// SRCU_FANOUT_LEAF CPUs, breadth-first, root first.
constexpr int SRCU_FANOUT_LEAF = 16;
constexpr int SRCU_NUM_LVLS = 2;
constexpr int SRCU_NUM_LEAVES = (NR_CPUS + SRCU_FANOUT_LEAF - 1) / SRCU_FANOUT_LEAF;
constexpr int SRCU_NUM_NODES = 1 + SRCU_NUM_LEAVES;
static_assert(SRCU_NUM_LEAVES <= SRCU_FANOUT_LEAF);

// Segments of a callback list: done, waiting for the current grace period,
// ready for the next, and not yet assigned one.
constexpr int SRCU_DONE_TAIL = 0;
constexpr int SRCU_WAIT_TAIL = 1;
constexpr int SRCU_NEXT_READY_TAIL = 2;
constexpr int SRCU_NEXT_TAIL = 3;
constexpr int SRCU_CBLIST_NSEGS = 4;

// One singly linked list cut into segments by tail pointers; gp_seq[i] is
// the grace period whose end moves segment i to done.
struct srcu_segcblist {
	rcu_head *head;
	rcu_head **tails[SRCU_CBLIST_NSEGS];
	unsigned long gp_seq[SRCU_CBLIST_NSEGS];
	long len;
};

struct srcu_struct;

struct srcu_node {
	spinlock_t lock;
	// Per slot (counter mod 4): the grace period callbacks below wait for.
	unsigned long srcu_have_cbs[4];
	// Leaves: per slot, the CPUs of the leaf with callbacks for it.
	unsigned long srcu_data_have_cbs[4];
	unsigned long srcu_gp_seq_needed_exp;
	srcu_node *srcu_parent;
	int grplo;
	int grphi;
};

struct srcu_data {
	unsigned long srcu_lock_count[2];
	unsigned long srcu_unlock_count[2];
	spinlock_t lock;
	srcu_segcblist srcu_cblist;
	unsigned long srcu_gp_seq_needed;
	unsigned long srcu_gp_seq_needed_exp;
	bool srcu_cblist_invoking;
	timer_list delay_work;
	work_struct work;
	rcu_head srcu_barrier_head;
	srcu_node *mynode;
	unsigned long grpmask;
	int cpu;
	srcu_struct *ssp;
} __attribute__((aligned(64)));

struct srcu_struct {
	srcu_node node[SRCU_NUM_NODES];
	srcu_node *level[SRCU_NUM_LVLS + 1];
	// Held while a grace period's callbacks are scheduled: at most one
	// further grace period may start meanwhile.
	mutex srcu_cb_mutex;
	spinlock_t lock;
	mutex srcu_gp_mutex;
	unsigned int srcu_idx;
	// Low 2 bits: 0 idle, 1 first scan, 2 second scan.
	unsigned long srcu_gp_seq;
	// All ones in a static domain whose fields are not set up yet.
	unsigned long srcu_gp_seq_needed;
	unsigned long srcu_gp_seq_needed_exp;
	unsigned long srcu_last_gp_end;
	srcu_data *sda;
	unsigned long srcu_barrier_seq;
	mutex srcu_barrier_mutex;
	completion srcu_barrier_completion;
	atomic_t srcu_barrier_cpu_cnt;
	delayed_work work;
	// Static per-CPU data is never freed.
	bool sda_is_static;
};

// A statically defined domain: per-CPU data in the image, the rest set up
// on first use (needed = all ones says it is not yet).
constexpr srcu_struct __srcu_static_init(srcu_data *sda)
{
	srcu_struct s{};
	s.srcu_gp_seq_needed = ~0UL;
	s.sda = sda;
	s.sda_is_static = true;
	return s;
}

#define __DEFINE_SRCU(name, is_static)                                                  \
	static DEFINE_PER_CPU(::zorka::srcu_data, name##_srcu_data);                        \
	is_static constinit ::zorka::srcu_struct name = ::zorka::__srcu_static_init(&name##_srcu_data)
#define DEFINE_SRCU(name) __DEFINE_SRCU(name, )
#define DEFINE_STATIC_SRCU(name) __DEFINE_SRCU(name, static)

[[nodiscard]] int init_srcu_struct(srcu_struct *ssp);
void cleanup_srcu_struct(srcu_struct *ssp);

inline int __srcu_read_lock(srcu_struct *ssp)
{
	int idx = __atomic_load_n(&ssp->srcu_idx, __ATOMIC_RELAXED) & 0x1;
	this_cpu_inc(ssp->sda->srcu_lock_count[idx]);
	// The count is seen before anything the section reads.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return idx;
}

inline void __srcu_read_unlock(srcu_struct *ssp, int idx)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	this_cpu_inc(ssp->sda->srcu_unlock_count[idx]);
}

// The index returned goes back to srcu_read_unlock; the section may sleep
// and may end on another CPU.
inline int srcu_read_lock(srcu_struct *ssp) { return __srcu_read_lock(ssp); }
inline void srcu_read_unlock(srcu_struct *ssp, int idx) { __srcu_read_unlock(ssp, idx); }

void call_srcu(srcu_struct *ssp, rcu_head *rhp, rcu_callback_t func);
void synchronize_srcu(srcu_struct *ssp);
void synchronize_srcu_expedited(srcu_struct *ssp);
void srcu_barrier(srcu_struct *ssp);
unsigned long get_state_synchronize_srcu(srcu_struct *ssp);
unsigned long start_poll_synchronize_srcu(srcu_struct *ssp);
bool poll_state_synchronize_srcu(srcu_struct *ssp, unsigned long cookie);
unsigned long srcu_batches_completed(srcu_struct *ssp);

// Test hooks of the torture tests.
constexpr int SRCU_FLAVOR = 5;
void srcutorture_get_gp_data(int test_type, srcu_struct *ssp, int *flags, unsigned long *gp_seq);
void srcu_torture_stats_print(srcu_struct *ssp, const char *tt, const char *tf);

// Boot: marks SRCU ready and starts the grace periods requested so far.
void srcu_init();

} // namespace zorka

#define srcu_dereference(p, ssp) rcu_dereference(p)
