// Callback lists of RCU. The segmented list is one singly linked list cut
// into four segments by tail pointers; callbacks only ever move towards the
// DONE end, whole segments at a time.
#include <zorka/bug.h>
#include <zorka/compiler.h>

#include "rcu_segcblist.h"

namespace zorka {

void rcu_cblist_init(rcu_cblist *rclp)
{
	rclp->head = nullptr;
	rclp->tail = &rclp->head;
	rclp->len = 0;
}

// Appends without clearing rhp->next: the caller set it.
void rcu_cblist_enqueue(rcu_cblist *rclp, rcu_head *rhp)
{
	*rclp->tail = rhp;
	rclp->tail = &rhp->next;
	rclp->len++;
}

rcu_head *rcu_cblist_dequeue(rcu_cblist *rclp)
{
	rcu_head *rhp = rclp->head;
	if (!rhp)
		return nullptr;
	rclp->len--;
	rclp->head = rhp->next;
	if (!rclp->head)
		rclp->tail = &rclp->head;
	return rhp;
}

// Moves all of srclp to drclp; srclp is left holding only rhp (count 1),
// or nothing.
void rcu_cblist_flush_enqueue(rcu_cblist *drclp, rcu_cblist *srclp, rcu_head *rhp)
{
	drclp->head = srclp->head;
	drclp->tail = drclp->head ? srclp->tail : &drclp->head;
	drclp->len = srclp->len;
	if (!rhp) {
		rcu_cblist_init(srclp);
	} else {
		rhp->next = nullptr;
		srclp->head = rhp;
		srclp->tail = &rhp->next;
		srclp->len = 1;
	}
}

namespace {

void set_seglen(rcu_segcblist *l, int seg, long v) { l->seglen[seg] = v; }
void add_seglen(rcu_segcblist *l, int seg, long v) { l->seglen[seg] += v; }
void move_seglen(rcu_segcblist *l, int from, int to)
{
	if (from == to)
		return;
	long len = l->seglen[from];
	if (!len)
		return;
	l->seglen[to] += len;
	l->seglen[from] = 0;
}

} // namespace

// Full ordering on both sides: a remote reader that sees the count change
// also sees the list change, in either direction.
void rcu_segcblist_add_len(rcu_segcblist *l, long v)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_fetch_add(&l->len, v, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void rcu_segcblist_inc_len(rcu_segcblist *l) { rcu_segcblist_add_len(l, 1); }

void rcu_segcblist_init(rcu_segcblist *l)
{
	l->head = nullptr;
	for (int i = 0; i < RCU_CBLIST_NSEGS; i++) {
		l->tails[i] = &l->head;
		set_seglen(l, i, 0);
	}
	__atomic_store_n(&l->len, 0, __ATOMIC_RELAXED);
	rcu_segcblist_set_flags(l, SEGCBLIST_ENABLED);
}

void rcu_segcblist_disable(rcu_segcblist *l)
{
	WARN_ON_ONCE(!rcu_segcblist_empty(l));
	WARN_ON_ONCE(rcu_segcblist_n_cbs(l));
	rcu_segcblist_clear_flags(l, SEGCBLIST_ENABLED);
}

void rcu_segcblist_offload(rcu_segcblist *l, bool offload)
{
	if (offload) {
		rcu_segcblist_clear_flags(l, SEGCBLIST_RCU_CORE);
		rcu_segcblist_set_flags(l, SEGCBLIST_OFFLOADED);
	} else {
		rcu_segcblist_clear_flags(l, SEGCBLIST_OFFLOADED);
	}
}

long rcu_segcblist_n_segment_cbs(rcu_segcblist *l)
{
	long len = 0;
	for (int i = RCU_DONE_TAIL; i < RCU_CBLIST_NSEGS; i++)
		len += l->seglen[i];
	return len;
}

bool rcu_segcblist_ready_cbs(rcu_segcblist *l)
{
	return rcu_segcblist_is_enabled(l) && &l->head != __atomic_load_n(&l->tails[RCU_DONE_TAIL], __ATOMIC_ACQUIRE);
}

bool rcu_segcblist_pend_cbs(rcu_segcblist *l)
{
	return rcu_segcblist_is_enabled(l) && !rcu_segcblist_restempty(l, RCU_DONE_TAIL);
}

rcu_head *rcu_segcblist_first_cb(rcu_segcblist *l)
{
	return rcu_segcblist_is_enabled(l) ? l->head : nullptr;
}

rcu_head *rcu_segcblist_first_pend_cb(rcu_segcblist *l)
{
	return rcu_segcblist_is_enabled(l) ? *l->tails[RCU_DONE_TAIL] : nullptr;
}

// The grace period the first waiting segment needs, if any.
bool rcu_segcblist_nextgp(rcu_segcblist *l, unsigned long *lp)
{
	if (!rcu_segcblist_pend_cbs(l))
		return false;
	*lp = l->gp_seq[RCU_WAIT_TAIL];
	return true;
}

void rcu_segcblist_enqueue(rcu_segcblist *l, rcu_head *rhp)
{
	rcu_segcblist_inc_len(l);
	add_seglen(l, RCU_NEXT_TAIL, 1);
	rhp->next = nullptr;
	__atomic_store_n(l->tails[RCU_NEXT_TAIL], rhp, __ATOMIC_RELAXED);
	__atomic_store_n(&l->tails[RCU_NEXT_TAIL], &rhp->next, __ATOMIC_RELAXED);
}

// Queues rhp behind every callback already on the list, in the last
// non-empty segment, so that it runs only after all of them.
bool rcu_segcblist_entrain(rcu_segcblist *l, rcu_head *rhp)
{
	if (!rcu_segcblist_n_cbs(l))
		return false;
	rcu_segcblist_inc_len(l);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	rhp->next = nullptr;
	int i;
	for (i = RCU_NEXT_TAIL; i > RCU_DONE_TAIL; i--)
		if (!rcu_segcblist_segempty(l, i))
			break;
	add_seglen(l, i, 1);
	__atomic_store_n(l->tails[i], rhp, __ATOMIC_RELAXED);
	for (; i <= RCU_NEXT_TAIL; i++)
		__atomic_store_n(&l->tails[i], &rhp->next, __ATOMIC_RELAXED);
	return true;
}

void rcu_segcblist_extract_done_cbs(rcu_segcblist *l, rcu_cblist *rclp)
{
	if (!rcu_segcblist_ready_cbs(l))
		return;
	rclp->len = l->seglen[RCU_DONE_TAIL];
	rclp->head = l->head;
	__atomic_store_n(&l->head, *l->tails[RCU_DONE_TAIL], __ATOMIC_RELAXED);
	*l->tails[RCU_DONE_TAIL] = nullptr;
	rclp->tail = l->tails[RCU_DONE_TAIL];
	for (int i = RCU_CBLIST_NSEGS - 1; i >= RCU_DONE_TAIL; i--)
		if (l->tails[i] == l->tails[RCU_DONE_TAIL])
			__atomic_store_n(&l->tails[i], &l->head, __ATOMIC_RELAXED);
	set_seglen(l, RCU_DONE_TAIL, 0);
}

void rcu_segcblist_extract_pend_cbs(rcu_segcblist *l, rcu_cblist *rclp)
{
	if (!rcu_segcblist_pend_cbs(l))
		return;
	rclp->len = 0;
	*rclp->tail = *l->tails[RCU_DONE_TAIL];
	rclp->tail = l->tails[RCU_NEXT_TAIL];
	*l->tails[RCU_DONE_TAIL] = nullptr;
	for (int i = RCU_DONE_TAIL + 1; i < RCU_CBLIST_NSEGS; i++) {
		rclp->len += l->seglen[i];
		__atomic_store_n(&l->tails[i], l->tails[RCU_DONE_TAIL], __ATOMIC_RELAXED);
		set_seglen(l, i, 0);
	}
}

void rcu_segcblist_insert_count(rcu_segcblist *l, rcu_cblist *rclp) { rcu_segcblist_add_len(l, rclp->len); }

// Puts rclp's callbacks in front of everything: they are the oldest.
void rcu_segcblist_insert_done_cbs(rcu_segcblist *l, rcu_cblist *rclp)
{
	if (!rclp->head)
		return;
	add_seglen(l, RCU_DONE_TAIL, rclp->len);
	*rclp->tail = l->head;
	__atomic_store_n(&l->head, rclp->head, __ATOMIC_RELAXED);
	for (int i = RCU_DONE_TAIL; i < RCU_CBLIST_NSEGS; i++) {
		if (&l->head == l->tails[i])
			__atomic_store_n(&l->tails[i], rclp->tail, __ATOMIC_RELAXED);
		else
			break;
	}
	rclp->head = nullptr;
	rclp->tail = &rclp->head;
}

void rcu_segcblist_insert_pend_cbs(rcu_segcblist *l, rcu_cblist *rclp)
{
	if (!rclp->head)
		return;
	add_seglen(l, RCU_NEXT_TAIL, rclp->len);
	__atomic_store_n(l->tails[RCU_NEXT_TAIL], rclp->head, __ATOMIC_RELAXED);
	__atomic_store_n(&l->tails[RCU_NEXT_TAIL], rclp->tail, __ATOMIC_RELAXED);
}

// Moves every segment whose grace period seq has reached into DONE, then
// closes the gaps so that the remaining segments are contiguous again.
void rcu_segcblist_advance(rcu_segcblist *l, unsigned long seq)
{
	WARN_ON_ONCE(!rcu_segcblist_is_enabled(l));
	if (rcu_segcblist_restempty(l, RCU_DONE_TAIL))
		return;
	int i;
	for (i = RCU_WAIT_TAIL; i < RCU_NEXT_TAIL; i++) {
		if (ULONG_CMP_LT(seq, l->gp_seq[i]))
			break;
		__atomic_store_n(&l->tails[RCU_DONE_TAIL], l->tails[i], __ATOMIC_RELAXED);
		move_seglen(l, i, RCU_DONE_TAIL);
	}
	if (i == RCU_WAIT_TAIL)
		return;
	// Segments emptied above take the tails of their old neighbours.
	for (int j = RCU_WAIT_TAIL; j < i; j++)
		__atomic_store_n(&l->tails[j], l->tails[RCU_DONE_TAIL], __ATOMIC_RELAXED);
	int j;
	for (j = RCU_WAIT_TAIL; i < RCU_NEXT_TAIL; i++, j++) {
		if (l->tails[j] == l->tails[RCU_NEXT_TAIL])
			break;
		__atomic_store_n(&l->tails[j], l->tails[i], __ATOMIC_RELAXED);
		move_seglen(l, i, j);
		l->gp_seq[j] = l->gp_seq[i];
	}
}

// Gives the callbacks that have no grace period yet (and any waiting for a
// later one than needed) grace period seq. True when a new grace period
// number was assigned, so that the caller must make sure it is requested.
bool rcu_segcblist_accelerate(rcu_segcblist *l, unsigned long seq)
{
	WARN_ON_ONCE(!rcu_segcblist_is_enabled(l));
	if (rcu_segcblist_restempty(l, RCU_DONE_TAIL))
		return false;
	int i;
	for (i = RCU_NEXT_READY_TAIL; i > RCU_DONE_TAIL; i--)
		if (!rcu_segcblist_segempty(l, i) && ULONG_CMP_LT(l->gp_seq[i], seq))
			break;
	// Segment i keeps its grace period; everything after it merges into
	// i + 1 with grace period seq.
	if (rcu_segcblist_restempty(l, i) || ++i >= RCU_NEXT_TAIL)
		return false;
	for (int j = i + 1; j <= RCU_NEXT_TAIL; j++)
		move_seglen(l, j, i);
	for (; i < RCU_NEXT_TAIL; i++) {
		__atomic_store_n(&l->tails[i], l->tails[RCU_NEXT_TAIL], __ATOMIC_RELAXED);
		l->gp_seq[i] = seq;
	}
	return true;
}

void rcu_segcblist_merge(rcu_segcblist *dst, rcu_segcblist *src)
{
	rcu_cblist donecbs, pendcbs;
	rcu_cblist_init(&donecbs);
	rcu_cblist_init(&pendcbs);
	rcu_segcblist_extract_done_cbs(src, &donecbs);
	rcu_segcblist_extract_pend_cbs(src, &pendcbs);
	// The counts move with the callbacks: src first, so that no reader
	// ever sees them counted twice.
	long n = rcu_segcblist_n_cbs(src);
	__atomic_store_n(&src->len, 0, __ATOMIC_RELAXED);
	rcu_segcblist_add_len(dst, n);
	rcu_segcblist_insert_done_cbs(dst, &donecbs);
	rcu_segcblist_insert_pend_cbs(dst, &pendcbs);
	rcu_segcblist_init(src);
}

} // namespace zorka
