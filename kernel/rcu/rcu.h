// Grace-period sequence numbers and the wrap-safe comparisons RCU uses on
// them. Pure arithmetic: the host tests include this too.
#pragma once

#include <zorka/types.h>

namespace zorka {

// Low two bits are the phase (0 idle, 1 in progress), the rest count grace
// periods.
constexpr unsigned long RCU_SEQ_CTR_SHIFT = 2;
constexpr unsigned long RCU_SEQ_STATE_MASK = (1UL << RCU_SEQ_CTR_SHIFT) - 1;

// Counters start 300 grace periods before the wrap so that wrapping is
// exercised soon after every boot.
constexpr unsigned long RCU_SEQ_START = (unsigned long)(-300L) << RCU_SEQ_CTR_SHIFT;

// Wrap-safe comparisons of free-running counters.
constexpr bool ULONG_CMP_GE(unsigned long a, unsigned long b) { return (long)(a - b) >= 0; }
constexpr bool ULONG_CMP_LT(unsigned long a, unsigned long b) { return (long)(a - b) < 0; }

constexpr unsigned long rcu_seq_ctr(unsigned long s) { return s >> RCU_SEQ_CTR_SHIFT; }
constexpr int rcu_seq_state(unsigned long s) { return (int)(s & RCU_SEQ_STATE_MASK); }

// The value a caller must see reached to know that a whole grace period
// elapsed after the call.
constexpr unsigned long rcu_seq_snap_val(unsigned long s)
{
	return (s + 2 * RCU_SEQ_STATE_MASK + 1) & ~RCU_SEQ_STATE_MASK;
}
constexpr unsigned long rcu_seq_endval_val(unsigned long s) { return (s | RCU_SEQ_STATE_MASK) + 1; }
constexpr bool rcu_seq_done_val(unsigned long cur, unsigned long s) { return ULONG_CMP_GE(cur, s); }
// A request for s has started on a node whose counter is cur.
constexpr bool rcu_seq_started_val(unsigned long cur, unsigned long s)
{
	return ULONG_CMP_LT((s - 1) & ~RCU_SEQ_STATE_MASK, cur);
}
constexpr bool rcu_seq_completed_gp(unsigned long old, unsigned long nw)
{
	return ULONG_CMP_LT(old, nw & ~RCU_SEQ_STATE_MASK);
}
constexpr bool rcu_seq_new_gp(unsigned long old, unsigned long nw)
{
	return ULONG_CMP_LT((old + RCU_SEQ_STATE_MASK) & ~RCU_SEQ_STATE_MASK, nw);
}

// The counter's owner (the grace-period kthread) updates it with these.
inline unsigned long rcu_seq_current(unsigned long *sp) { return __atomic_load_n(sp, __ATOMIC_RELAXED); }
inline unsigned long rcu_seq_snap(unsigned long *sp)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return rcu_seq_snap_val(__atomic_load_n(sp, __ATOMIC_RELAXED));
}
inline bool rcu_seq_done(unsigned long *sp, unsigned long s) { return rcu_seq_done_val(rcu_seq_current(sp), s); }
inline bool rcu_seq_started(unsigned long *sp, unsigned long s) { return rcu_seq_started_val(rcu_seq_current(sp), s); }
inline bool rcu_seq_in_progress(unsigned long *sp) { return rcu_seq_state(rcu_seq_current(sp)); }
// Returns false when the phase was wrong (the caller warns).
inline bool rcu_seq_start(unsigned long *sp)
{
	__atomic_store_n(sp, *sp + 1, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return rcu_seq_state(*sp) == 1;
}
inline bool rcu_seq_end(unsigned long *sp)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	bool ok = rcu_seq_state(*sp) != 0;
	__atomic_store_n(sp, rcu_seq_endval_val(*sp), __ATOMIC_RELAXED);
	return ok;
}

// A CPU lagging its leaf by more than a quarter of the counter range has
// its wrap flag set.
constexpr unsigned long RCU_SEQ_WRAP_LAG = (~0UL >> 2);

} // namespace zorka

namespace zorka {

// Shape of the combining tree: interior nodes take 64 children, leaves a
// boot-selectable number of CPUs, at most two levels for 32 CPUs.
constexpr int RCU_FANOUT = 64;
constexpr int RCU_FANOUT_LEAF = 16;
constexpr int RCU_NUM_LVLS = 2;
constexpr int RCU_NUM_NODES = 3;
constexpr int RCU_BUILD_NR_CPUS = 32;

struct rcu_geometry {
	int num_lvls;
	int num_nodes;
	int leaf_fanout;        // the value in force (16 after a rejected request)
	bool adjusted;          // the "Adjusting geometry" line is due
	bool rejected;          // the requested leaf fanout was refused
	int levelcnt[RCU_NUM_LVLS];
	int levelspread[RCU_NUM_LVLS];
	struct node {
		int grplo, grphi;
		u8 grpnum, level;
		int parent; // index into the node array; -1 for the root
	} nodes[RCU_NUM_NODES];
};

// Computes the tree for nr_cpu_ids CPUs and the requested leaf fanout.
// Requests the build cannot hold (fanout outside 2..64, more CPUs than
// two levels cover, or more nodes than the build's array) fall back to
// the build's leaf fanout.
void rcu_compute_geometry(unsigned int nr_cpu_ids, int leaf_fanout, bool fanout_exact, rcu_geometry *g);

} // namespace zorka
