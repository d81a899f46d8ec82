// Callback lists: a simple counted list, and the per-CPU segmented list
// whose four segments tag callbacks with the grace period they wait for.
#pragma once

#include <zorka/types.h>

#include "rcu.h"

namespace zorka {

struct rcu_cblist {
	rcu_head *head;
	rcu_head **tail;
	long len;
};

// Segments, in list order.
constexpr int RCU_DONE_TAIL = 0;       // grace period over, ready to invoke
constexpr int RCU_WAIT_TAIL = 1;       // waiting for gp_seq[RCU_WAIT_TAIL]
constexpr int RCU_NEXT_READY_TAIL = 2; // waiting for gp_seq[RCU_NEXT_READY_TAIL]
constexpr int RCU_NEXT_TAIL = 3;       // newly queued, no grace period yet
constexpr int RCU_CBLIST_NSEGS = 4;

constexpr u8 SEGCBLIST_ENABLED = 0x01;
constexpr u8 SEGCBLIST_RCU_CORE = 0x02;
constexpr u8 SEGCBLIST_KTHREAD_CB = 0x04;
constexpr u8 SEGCBLIST_KTHREAD_GP = 0x08;
constexpr u8 SEGCBLIST_OFFLOADED = 0x10;

struct rcu_segcblist {
	rcu_head *head;
	rcu_head **tails[RCU_CBLIST_NSEGS];
	unsigned long gp_seq[RCU_CBLIST_NSEGS];
	long len; // atomic: remote readers (barrier, stall reports) read it unlocked
	long seglen[RCU_CBLIST_NSEGS];
	u8 flags;
};

void rcu_cblist_init(rcu_cblist *rclp);
void rcu_cblist_enqueue(rcu_cblist *rclp, rcu_head *rhp);
rcu_head *rcu_cblist_dequeue(rcu_cblist *rclp);
void rcu_cblist_flush_enqueue(rcu_cblist *drclp, rcu_cblist *srclp, rcu_head *rhp);

inline long rcu_segcblist_n_cbs(rcu_segcblist *l) { return __atomic_load_n(&l->len, __ATOMIC_RELAXED); }
inline bool rcu_segcblist_test_flags(rcu_segcblist *l, u8 f) { return __atomic_load_n(&l->flags, __ATOMIC_RELAXED) & f; }
inline void rcu_segcblist_set_flags(rcu_segcblist *l, u8 f) { __atomic_fetch_or(&l->flags, f, __ATOMIC_RELAXED); }
inline void rcu_segcblist_clear_flags(rcu_segcblist *l, u8 f) { __atomic_fetch_and(&l->flags, (u8)~f, __ATOMIC_RELAXED); }
inline bool rcu_segcblist_is_enabled(rcu_segcblist *l) { return rcu_segcblist_test_flags(l, SEGCBLIST_ENABLED); }
// Offloaded: callbacks are not handled by the RCU core on this CPU alone.
inline bool rcu_segcblist_is_offloaded(rcu_segcblist *l) { return !rcu_segcblist_test_flags(l, SEGCBLIST_RCU_CORE); }
inline bool rcu_segcblist_completely_offloaded(rcu_segcblist *l)
{
	constexpr u8 all = SEGCBLIST_KTHREAD_CB | SEGCBLIST_KTHREAD_GP | SEGCBLIST_OFFLOADED;
	return (__atomic_load_n(&l->flags, __ATOMIC_RELAXED) & all) == all;
}
inline bool rcu_segcblist_empty(rcu_segcblist *l) { return !__atomic_load_n(&l->head, __ATOMIC_RELAXED); }
inline bool rcu_segcblist_segempty(rcu_segcblist *l, int seg)
{
	if (seg == RCU_DONE_TAIL)
		return &l->head == l->tails[RCU_DONE_TAIL];
	return l->tails[seg - 1] == l->tails[seg];
}
inline bool rcu_segcblist_restempty(rcu_segcblist *l, int seg) { return !*l->tails[seg]; }
inline long rcu_segcblist_get_seglen(rcu_segcblist *l, int seg) { return l->seglen[seg]; }

void rcu_segcblist_init(rcu_segcblist *l);
void rcu_segcblist_disable(rcu_segcblist *l);
void rcu_segcblist_offload(rcu_segcblist *l, bool offload);
void rcu_segcblist_add_len(rcu_segcblist *l, long v);
void rcu_segcblist_inc_len(rcu_segcblist *l);
long rcu_segcblist_n_segment_cbs(rcu_segcblist *l);
bool rcu_segcblist_ready_cbs(rcu_segcblist *l);
bool rcu_segcblist_pend_cbs(rcu_segcblist *l);
rcu_head *rcu_segcblist_first_cb(rcu_segcblist *l);
rcu_head *rcu_segcblist_first_pend_cb(rcu_segcblist *l);
bool rcu_segcblist_nextgp(rcu_segcblist *l, unsigned long *lp);
void rcu_segcblist_enqueue(rcu_segcblist *l, rcu_head *rhp);
bool rcu_segcblist_entrain(rcu_segcblist *l, rcu_head *rhp);
void rcu_segcblist_extract_done_cbs(rcu_segcblist *l, rcu_cblist *rclp);
void rcu_segcblist_extract_pend_cbs(rcu_segcblist *l, rcu_cblist *rclp);
void rcu_segcblist_insert_count(rcu_segcblist *l, rcu_cblist *rclp);
void rcu_segcblist_insert_done_cbs(rcu_segcblist *l, rcu_cblist *rclp);
void rcu_segcblist_insert_pend_cbs(rcu_segcblist *l, rcu_cblist *rclp);
void rcu_segcblist_advance(rcu_segcblist *l, unsigned long seq);
bool rcu_segcblist_accelerate(rcu_segcblist *l, unsigned long seq);
void rcu_segcblist_merge(rcu_segcblist *dst, rcu_segcblist *src);

} // namespace zorka
