// Sleepable RCU: grace periods per domain, over per-CPU reader counters.
#include <zorka/bottom_half.h>
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/delay.h>
#include <zorka/init.h>
#include <zorka/kernel.h>
#include <zorka/percpu.h>
#include <zorka/printk.h>
#include <zorka/srcu.h>
#include <zorka/errno.h>
#include <zorka/seqlock.h>
#include <zorka/timekeeping.h>

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "srcutree."
#include <zorka/moduleparam.h>

namespace zorka {

namespace {

// A synchronize_srcu this soon after the last grace period ended is never
// auto-expedited (ns); 0 disables auto-expediting.
constexpr unsigned long DEFAULT_SRCU_EXP_HOLDOFF = 25000;
constinit unsigned long exp_holdoff = DEFAULT_SRCU_EXP_HOLDOFF;
// Grace periods whose sequence has these bits clear pull lagging per-CPU
// request records forward, so that they never look ahead after a wrap.
constinit unsigned long counter_wrap_check = 0x3fffffffffffffffUL;

constexpr unsigned long SRCU_INTERVAL = 1;    // jiffies
constexpr unsigned long SRCU_RETRY_CHECK_DELAY = 5; // microseconds
constexpr int SRCU_STATE_IDLE = 0;
constexpr int SRCU_STATE_SCAN1 = 1;
constexpr int SRCU_STATE_SCAN2 = 2;

// Grace-period sequence numbers: the counter above two state bits.
constexpr int RCU_SEQ_CTR_SHIFT = 2;
constexpr unsigned long RCU_SEQ_STATE_MASK = (1UL << RCU_SEQ_CTR_SHIFT) - 1;

constexpr bool ULONG_CMP_GE(unsigned long a, unsigned long b) { return (long)(a - b) >= 0; }
constexpr bool ULONG_CMP_LT(unsigned long a, unsigned long b) { return (long)(a - b) < 0; }

unsigned long rcu_seq_ctr(unsigned long s) { return s >> RCU_SEQ_CTR_SHIFT; }
int rcu_seq_state(unsigned long s) { return (int)(s & RCU_SEQ_STATE_MASK); }
unsigned long rcu_seq_current(unsigned long *sp) { return READ_ONCE(*sp); }

// The first value whose completion implies a full grace period from now.
unsigned long rcu_seq_snap(unsigned long *sp)
{
	return (__atomic_load_n(sp, __ATOMIC_SEQ_CST) + 2 * RCU_SEQ_STATE_MASK + 1) & ~RCU_SEQ_STATE_MASK;
}

bool rcu_seq_done(unsigned long *sp, unsigned long s) { return ULONG_CMP_GE(READ_ONCE(*sp), s); }

void rcu_seq_set_state(unsigned long *sp, int newstate)
{
	WRITE_ONCE(*sp, (*sp & ~RCU_SEQ_STATE_MASK) | (unsigned long)newstate);
}

void rcu_seq_start(unsigned long *sp)
{
	WRITE_ONCE(*sp, *sp + 1);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	WARN_ON_ONCE(rcu_seq_state(*sp) != 1);
}

void rcu_seq_end(unsigned long *sp)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	WARN_ON_ONCE(!rcu_seq_state(*sp));
	WRITE_ONCE(*sp, (*sp | RCU_SEQ_STATE_MASK) + 1);
}

// ---- Segmented callback lists ----

void segcblist_init(srcu_segcblist *l)
{
	l->head = nullptr;
	for (auto &t : l->tails)
		t = &l->head;
	for (auto &g : l->gp_seq)
		g = 0;
	l->len = 0;
}

bool segcblist_segempty(srcu_segcblist *l, int seg)
{
	if (seg == SRCU_DONE_TAIL)
		return &l->head == l->tails[SRCU_DONE_TAIL];
	return l->tails[seg - 1] == l->tails[seg];
}

bool segcblist_ready_cbs(srcu_segcblist *l) { return &l->head != l->tails[SRCU_DONE_TAIL]; }
bool segcblist_pend_cbs(srcu_segcblist *l) { return *l->tails[SRCU_DONE_TAIL] != nullptr; }

void segcblist_enqueue(srcu_segcblist *l, rcu_head *rhp)
{
	l->len++;
	rhp->next = nullptr;
	*l->tails[SRCU_NEXT_TAIL] = rhp;
	l->tails[SRCU_NEXT_TAIL] = &rhp->next;
}

// Behind the last callback queued, in its segment; false on an empty list.
bool segcblist_entrain(srcu_segcblist *l, rcu_head *rhp)
{
	if (!l->len)
		return false;
	l->len++;
	rhp->next = nullptr;
	int i;
	for (i = SRCU_NEXT_TAIL; i > SRCU_DONE_TAIL; i--)
		if (!segcblist_segempty(l, i))
			break;
	*l->tails[i] = rhp;
	for (; i <= SRCU_NEXT_TAIL; i++)
		l->tails[i] = &rhp->next;
	return true;
}

// Moves the segments whose grace period `seq` has completed to done.
void segcblist_advance(srcu_segcblist *l, unsigned long seq)
{
	if (!segcblist_pend_cbs(l))
		return;
	int i, j;
	for (i = SRCU_WAIT_TAIL; i < SRCU_NEXT_TAIL; i++) {
		if (ULONG_CMP_LT(seq, l->gp_seq[i]))
			break;
		l->tails[SRCU_DONE_TAIL] = l->tails[i];
	}
	if (i == SRCU_WAIT_TAIL)
		return;
	for (j = SRCU_WAIT_TAIL; j < i; j++)
		l->tails[j] = l->tails[SRCU_DONE_TAIL];
	// Close the gap left by the segments moved.
	for (j = SRCU_WAIT_TAIL; i < SRCU_NEXT_TAIL; i++, j++) {
		if (l->tails[j] == l->tails[SRCU_NEXT_TAIL])
			break;
		l->tails[j] = l->tails[i];
		l->gp_seq[j] = l->gp_seq[i];
	}
}

// Gives the callbacks without a grace period yet, and those waiting for a
// later one than needed, the grace period `seq`.
void segcblist_accelerate(srcu_segcblist *l, unsigned long seq)
{
	if (!segcblist_pend_cbs(l))
		return;
	int i;
	for (i = SRCU_NEXT_READY_TAIL; i > SRCU_DONE_TAIL; i--)
		if (!segcblist_segempty(l, i) && ULONG_CMP_LT(l->gp_seq[i], seq))
			break;
	if (*l->tails[i] == nullptr || ++i >= SRCU_NEXT_TAIL)
		return;
	for (; i < SRCU_NEXT_TAIL; i++) {
		l->tails[i] = l->tails[SRCU_NEXT_TAIL];
		l->gp_seq[i] = seq;
	}
}

// Takes the done segment off; the list's length is fixed up by the caller
// once the callbacks have run.
rcu_head *segcblist_extract_done_cbs(srcu_segcblist *l)
{
	if (!segcblist_ready_cbs(l))
		return nullptr;
	rcu_head *done = l->head;
	l->head = *l->tails[SRCU_DONE_TAIL];
	*l->tails[SRCU_DONE_TAIL] = nullptr;
	rcu_head **old_tail = l->tails[SRCU_DONE_TAIL];
	for (int i = SRCU_CBLIST_NSEGS - 1; i >= SRCU_DONE_TAIL; i--)
		if (l->tails[i] == old_tail)
			l->tails[i] = &l->head;
	return done;
}

// ---- Domain set-up ----

constinit bool srcu_init_done = false;
// Domains that asked for a grace period before SRCU was ready.
constinit list_head srcu_boot_list = LIST_HEAD_INIT(srcu_boot_list);

// The grace-period and callback work items sleep (mutexes, waits for
// readers), so they run on a workqueue of process-context workers.
workqueue_struct *srcu_wq() { return system_wq; }

void process_srcu(work_struct *work);
void srcu_invoke_callbacks(work_struct *work);
void srcu_delay_timer(timer_list *t);

bool is_leaf(srcu_struct *ssp, srcu_node *snp) { return snp >= ssp->level[SRCU_NUM_LVLS - 1]; }

void init_srcu_struct_nodes(srcu_struct *ssp)
{
	constexpr int num_rcu_lvl[SRCU_NUM_LVLS] = {1, SRCU_NUM_LEAVES};
	int levelspread[SRCU_NUM_LVLS];

	ssp->level[0] = &ssp->node[0];
	for (int i = 1; i <= SRCU_NUM_LVLS; i++)
		ssp->level[i] = ssp->level[i - 1] + (i - 1 < SRCU_NUM_LVLS ? num_rcu_lvl[i - 1] : 0);
	// Units below each node, from the CPU ids at the leaves upwards.
	int cprv = NR_CPUS;
	for (int i = SRCU_NUM_LVLS - 1; i >= 0; i--) {
		levelspread[i] = (cprv + num_rcu_lvl[i] - 1) / num_rcu_lvl[i];
		cprv = num_rcu_lvl[i];
	}

	for (srcu_node *snp = &ssp->node[0]; snp < &ssp->node[SRCU_NUM_NODES]; snp++) {
		spin_lock_init(&snp->lock);
		for (int i = 0; i < 4; i++) {
			snp->srcu_have_cbs[i] = 0;
			snp->srcu_data_have_cbs[i] = 0;
		}
		snp->srcu_gp_seq_needed_exp = 0;
		snp->grplo = -1;
		snp->grphi = -1;
		if (snp == &ssp->node[0]) {
			snp->srcu_parent = nullptr;
			continue;
		}
		int lvl = snp >= ssp->level[1] ? 1 : 0;
		long idx = snp - ssp->level[lvl];
		snp->srcu_parent = ssp->level[lvl - 1] + idx / levelspread[lvl - 1];
	}

	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);
		spin_lock_init(&sdp->lock);
		segcblist_init(&sdp->srcu_cblist);
		sdp->srcu_cblist_invoking = false;
		sdp->srcu_gp_seq_needed = ssp->srcu_gp_seq;
		sdp->srcu_gp_seq_needed_exp = ssp->srcu_gp_seq;
		sdp->mynode = ssp->level[SRCU_NUM_LVLS - 1] + cpu / levelspread[SRCU_NUM_LVLS - 1];
		for (srcu_node *snp = sdp->mynode; snp; snp = snp->srcu_parent) {
			if (snp->grplo < 0)
				snp->grplo = (int)cpu;
			snp->grphi = (int)cpu;
		}
		sdp->cpu = (int)cpu;
		INIT_WORK(&sdp->work, srcu_invoke_callbacks);
		timer_setup(&sdp->delay_work, srcu_delay_timer, 0);
		sdp->ssp = ssp;
		sdp->grpmask = 1UL << (cpu - (unsigned int)sdp->mynode->grplo);
	}
}

int init_srcu_struct_fields(srcu_struct *ssp, bool is_static)
{
	mutex_init(&ssp->srcu_cb_mutex);
	mutex_init(&ssp->srcu_gp_mutex);
	ssp->srcu_idx = 0;
	ssp->srcu_gp_seq = 0;
	ssp->srcu_barrier_seq = 0;
	mutex_init(&ssp->srcu_barrier_mutex);
	init_completion(&ssp->srcu_barrier_completion);
	atomic_set(&ssp->srcu_barrier_cpu_cnt, 0);
	INIT_DELAYED_WORK(&ssp->work, process_srcu);
	ssp->sda_is_static = is_static;
	if (!is_static) {
		ssp->sda = (srcu_data *)__alloc_percpu(sizeof(srcu_data), 64);
		if (!ssp->sda)
			return -ENOMEM;
	}
	init_srcu_struct_nodes(ssp);
	ssp->srcu_gp_seq_needed_exp = 0;
	ssp->srcu_last_gp_end = ktime_get_mono_fast_ns();
	// Marks the domain set up.
	__atomic_store_n(&ssp->srcu_gp_seq_needed, 0UL, __ATOMIC_RELEASE);
	return 0;
}

// A static domain is set up on its first request, wait or barrier.
void check_init_srcu_struct(srcu_struct *ssp)
{
	if (!rcu_seq_state(__atomic_load_n(&ssp->srcu_gp_seq_needed, __ATOMIC_ACQUIRE)))
		return;
	irqsave_guard g(&ssp->lock);
	if (!rcu_seq_state(ssp->srcu_gp_seq_needed))
		return;
	WARN_ON_ONCE(init_srcu_struct_fields(ssp, true));
}

// ---- Readers ----

unsigned long srcu_readers_lock_idx(srcu_struct *ssp, int idx)
{
	unsigned long sum = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		sum += READ_ONCE(per_cpu_ptr(ssp->sda, cpu)->srcu_lock_count[idx]);
	return sum;
}

unsigned long srcu_readers_unlock_idx(srcu_struct *ssp, int idx)
{
	unsigned long sum = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		sum += READ_ONCE(per_cpu_ptr(ssp->sda, cpu)->srcu_unlock_count[idx]);
	return sum;
}

// Unlocks first: a reader that unlocks after we summed and then locks
// again cannot make the sums look equal, because its lock follows its
// unlock and is counted in the lock sum read after the barrier.
bool srcu_readers_active_idx_check(srcu_struct *ssp, int idx)
{
	unsigned long unlocks = srcu_readers_unlock_idx(ssp, idx);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return srcu_readers_lock_idx(ssp, idx) == unlocks;
}

bool srcu_readers_active(srcu_struct *ssp)
{
	unsigned long sum = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);
		sum += READ_ONCE(sdp->srcu_lock_count[0]) + READ_ONCE(sdp->srcu_lock_count[1]) -
		       READ_ONCE(sdp->srcu_unlock_count[0]) - READ_ONCE(sdp->srcu_unlock_count[1]);
	}
	return sum;
}

// ---- Grace periods ----

// No delay while an expedited grace period beyond the current one is wanted.
unsigned long srcu_get_delay(srcu_struct *ssp)
{
	if (ULONG_CMP_LT(READ_ONCE(ssp->srcu_gp_seq), READ_ONCE(ssp->srcu_gp_seq_needed_exp)))
		return 0;
	return SRCU_INTERVAL;
}

bool try_check_zero(srcu_struct *ssp, int idx, int trycount)
{
	for (;;) {
		if (srcu_readers_active_idx_check(ssp, idx))
			return true;
		if (--trycount + !srcu_get_delay(ssp) <= 0)
			return false;
		__udelay(SRCU_RETRY_CHECK_DELAY);
	}
}

void srcu_flip(srcu_struct *ssp)
{
	// Readers that saw the old index have been counted (first scan)
	// before new readers may use it again.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	WRITE_ONCE(ssp->srcu_idx, ssp->srcu_idx + 1);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

// Domain lock held, interrupts off.
void srcu_gp_start(srcu_struct *ssp)
{
	WARN_ON_ONCE(ULONG_CMP_GE(ssp->srcu_gp_seq, ssp->srcu_gp_seq_needed));
	srcu_data *sdp = this_cpu_ptr(ssp->sda);
	spin_lock(&sdp->lock);
	segcblist_advance(&sdp->srcu_cblist, rcu_seq_current(&ssp->srcu_gp_seq));
	segcblist_accelerate(&sdp->srcu_cblist, rcu_seq_snap(&ssp->srcu_gp_seq));
	spin_unlock(&sdp->lock);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	rcu_seq_start(&ssp->srcu_gp_seq);
	WARN_ON_ONCE(rcu_seq_state(ssp->srcu_gp_seq) != SRCU_STATE_SCAN1);
}

void srcu_delay_timer(timer_list *t)
{
	srcu_data *sdp = container_of(t, srcu_data, delay_work);
	queue_work_on(sdp->cpu, srcu_wq(), &sdp->work);
}

void srcu_schedule_cbs_sdp(srcu_data *sdp, unsigned long delay)
{
	if (delay)
		timer_reduce(&sdp->delay_work, jiffies + delay);
	else
		queue_work_on(sdp->cpu, srcu_wq(), &sdp->work);
}

void srcu_schedule_cbs_snp(srcu_node *snp, srcu_struct *ssp, unsigned long mask, unsigned long delay)
{
	for (int cpu = snp->grplo; cpu <= snp->grphi; cpu++) {
		if (!(mask & (1UL << (cpu - snp->grplo))))
			continue;
		srcu_schedule_cbs_sdp(per_cpu_ptr(ssp->sda, (unsigned int)cpu), delay);
	}
}

// Ends the grace period in the second scan and releases the callbacks
// waiting for it. Called with srcu_gp_mutex held; releases it.
void srcu_gp_end(srcu_struct *ssp) ZORKA_RELEASE(&ssp->srcu_gp_mutex)
{
	mutex_lock(&ssp->srcu_cb_mutex);

	spin_lock_irq(&ssp->lock);
	WARN_ON_ONCE(rcu_seq_state(ssp->srcu_gp_seq) != SRCU_STATE_SCAN2);
	unsigned long cbdelay = srcu_get_delay(ssp) ? SRCU_INTERVAL : 0;
	WRITE_ONCE(ssp->srcu_last_gp_end, ktime_get_mono_fast_ns());
	rcu_seq_end(&ssp->srcu_gp_seq);
	unsigned long gpseq = rcu_seq_current(&ssp->srcu_gp_seq);
	if (ULONG_CMP_LT(ssp->srcu_gp_seq_needed_exp, gpseq))
		WRITE_ONCE(ssp->srcu_gp_seq_needed_exp, gpseq);
	spin_unlock_irq(&ssp->lock);
	mutex_unlock(&ssp->srcu_gp_mutex);
	// A new grace period may start now.

	int idx = (int)(rcu_seq_ctr(gpseq) % 4);
	for (srcu_node *snp = &ssp->node[0]; snp < &ssp->node[SRCU_NUM_NODES]; snp++) {
		bool leaf = is_leaf(ssp, snp), cbs = false;
		spin_lock_irq(&snp->lock);
		if (leaf)
			cbs = snp->srcu_have_cbs[idx] == gpseq;
		snp->srcu_have_cbs[idx] = gpseq;
		rcu_seq_set_state(&snp->srcu_have_cbs[idx], 1);
		if (ULONG_CMP_LT(snp->srcu_gp_seq_needed_exp, gpseq))
			WRITE_ONCE(snp->srcu_gp_seq_needed_exp, gpseq);
		unsigned long mask = snp->srcu_data_have_cbs[idx];
		snp->srcu_data_have_cbs[idx] = 0;
		spin_unlock_irq(&snp->lock);
		if (cbs)
			srcu_schedule_cbs_snp(snp, ssp, mask, cbdelay);

		if (!(gpseq & counter_wrap_check) && leaf && snp->grplo >= 0) {
			for (int cpu = snp->grplo; cpu <= snp->grphi; cpu++) {
				if (!cpu_possible((unsigned int)cpu))
					continue;
				srcu_data *sdp = per_cpu_ptr(ssp->sda, (unsigned int)cpu);
				irqsave_guard g(&sdp->lock);
				if (ULONG_CMP_GE(gpseq, sdp->srcu_gp_seq_needed + 100))
					sdp->srcu_gp_seq_needed = gpseq;
				if (ULONG_CMP_GE(gpseq, sdp->srcu_gp_seq_needed_exp + 100))
					sdp->srcu_gp_seq_needed_exp = gpseq;
			}
		}
	}

	mutex_unlock(&ssp->srcu_cb_mutex);

	// Start the next grace period if one is wanted already.
	spin_lock_irq(&ssp->lock);
	gpseq = rcu_seq_current(&ssp->srcu_gp_seq);
	if (!rcu_seq_state(gpseq) && ULONG_CMP_LT(gpseq, ssp->srcu_gp_seq_needed)) {
		srcu_gp_start(ssp);
		spin_unlock_irq(&ssp->lock);
		queue_delayed_work(srcu_wq(), &ssp->work, 0);
	} else {
		spin_unlock_irq(&ssp->lock);
	}
}

void srcu_funnel_exp_start(srcu_struct *ssp, srcu_node *snp, unsigned long s)
{
	for (; snp; snp = snp->srcu_parent) {
		if (rcu_seq_done(&ssp->srcu_gp_seq, s) || ULONG_CMP_GE(READ_ONCE(snp->srcu_gp_seq_needed_exp), s))
			return;
		irqsave_guard g(&snp->lock);
		if (ULONG_CMP_GE(snp->srcu_gp_seq_needed_exp, s))
			return;
		WRITE_ONCE(snp->srcu_gp_seq_needed_exp, s);
	}
	irqsave_guard g(&ssp->lock);
	if (ULONG_CMP_LT(ssp->srcu_gp_seq_needed_exp, s))
		WRITE_ONCE(ssp->srcu_gp_seq_needed_exp, s);
}

// Records that this CPU's callbacks wait for grace period `s`, from its
// leaf upwards, stopping at the first node that knows already; at the
// root, starts the grace period if none runs.
void srcu_funnel_gp_start(srcu_struct *ssp, srcu_data *sdp, unsigned long s, bool do_norm)
{
	int idx = (int)(rcu_seq_ctr(s) % 4);
	srcu_node *snp_leaf = sdp->mynode;

	for (srcu_node *snp = snp_leaf; snp; snp = snp->srcu_parent) {
		if (rcu_seq_done(&ssp->srcu_gp_seq, s) && snp != snp_leaf)
			return;
		unsigned long flags;
		spin_lock_irqsave(&snp->lock, flags);
		unsigned long snp_seq = snp->srcu_have_cbs[idx];
		if (ULONG_CMP_GE(snp_seq, s)) {
			if (snp == snp_leaf && snp_seq == s)
				snp->srcu_data_have_cbs[idx] |= sdp->grpmask;
			spin_unlock_irqrestore(&snp->lock, flags);
			if (snp == snp_leaf && snp_seq != s) {
				// That grace period has ended already.
				srcu_schedule_cbs_sdp(sdp, do_norm ? SRCU_INTERVAL : 0);
				return;
			}
			if (!do_norm)
				srcu_funnel_exp_start(ssp, snp, s);
			return;
		}
		snp->srcu_have_cbs[idx] = s;
		if (snp == snp_leaf)
			snp->srcu_data_have_cbs[idx] |= sdp->grpmask;
		if (!do_norm && ULONG_CMP_LT(snp->srcu_gp_seq_needed_exp, s))
			WRITE_ONCE(snp->srcu_gp_seq_needed_exp, s);
		spin_unlock_irqrestore(&snp->lock, flags);
	}

	unsigned long flags;
	spin_lock_irqsave(&ssp->lock, flags);
	if (ULONG_CMP_LT(ssp->srcu_gp_seq_needed, s))
		__atomic_store_n(&ssp->srcu_gp_seq_needed, s, __ATOMIC_RELEASE);
	if (!do_norm && ULONG_CMP_LT(ssp->srcu_gp_seq_needed_exp, s))
		WRITE_ONCE(ssp->srcu_gp_seq_needed_exp, s);
	bool queue = false;
	if (!rcu_seq_done(&ssp->srcu_gp_seq, s) && rcu_seq_state(ssp->srcu_gp_seq) == SRCU_STATE_IDLE) {
		srcu_gp_start(ssp);
		if (likely(srcu_init_done))
			queue = true;
		else if (list_empty(&ssp->work.work.entry))
			list_add(&ssp->work.work.entry, &srcu_boot_list);
	}
	unsigned long delay = srcu_get_delay(ssp);
	spin_unlock_irqrestore(&ssp->lock, flags);
	// Queued after the lock is dropped: a queue that runs the work at
	// once must not find the domain lock held.
	if (queue)
		queue_delayed_work(srcu_wq(), &ssp->work, delay);
}

// Queues a callback (if any) for the grace period that follows now and
// makes sure that grace period will happen; returns its cookie.
unsigned long srcu_gp_start_if_needed(srcu_struct *ssp, rcu_head *rhp, bool do_norm)
{
	check_init_srcu_struct(ssp);
	// Our own read-side section keeps the grace period we ask for from
	// ending before our bookkeeping is done.
	int idx = __srcu_read_lock(ssp);
	srcu_data *sdp = raw_cpu_ptr(ssp->sda);
	bool needgp = false, needexp = false;
	unsigned long s, flags;

	spin_lock_irqsave(&sdp->lock, flags);
	if (rhp)
		segcblist_enqueue(&sdp->srcu_cblist, rhp);
	segcblist_advance(&sdp->srcu_cblist, rcu_seq_current(&ssp->srcu_gp_seq));
	s = rcu_seq_snap(&ssp->srcu_gp_seq);
	segcblist_accelerate(&sdp->srcu_cblist, s);
	if (ULONG_CMP_LT(sdp->srcu_gp_seq_needed, s)) {
		sdp->srcu_gp_seq_needed = s;
		needgp = true;
	}
	if (!do_norm && ULONG_CMP_LT(sdp->srcu_gp_seq_needed_exp, s)) {
		sdp->srcu_gp_seq_needed_exp = s;
		needexp = true;
	}
	spin_unlock_irqrestore(&sdp->lock, flags);

	if (needgp)
		srcu_funnel_gp_start(ssp, sdp, s, do_norm);
	else if (needexp)
		srcu_funnel_exp_start(ssp, sdp->mynode, s);
	__srcu_read_unlock(ssp, idx);
	return s;
}

// Advances the grace period as far as the readers allow.
void srcu_advance_state(srcu_struct *ssp)
{
	mutex_lock(&ssp->srcu_gp_mutex);

	int state = rcu_seq_state(__atomic_load_n(&ssp->srcu_gp_seq, __ATOMIC_ACQUIRE));
	if (state == SRCU_STATE_IDLE) {
		spin_lock_irq(&ssp->lock);
		if (ULONG_CMP_GE(ssp->srcu_gp_seq, ssp->srcu_gp_seq_needed)) {
			WARN_ON_ONCE(rcu_seq_state(ssp->srcu_gp_seq));
			spin_unlock_irq(&ssp->lock);
			mutex_unlock(&ssp->srcu_gp_mutex);
			return;
		}
		state = rcu_seq_state(READ_ONCE(ssp->srcu_gp_seq));
		if (state == SRCU_STATE_IDLE)
			srcu_gp_start(ssp);
		spin_unlock_irq(&ssp->lock);
		if (state != SRCU_STATE_IDLE) {
			mutex_unlock(&ssp->srcu_gp_mutex);
			return; // someone else started it
		}
	}

	if (rcu_seq_state(READ_ONCE(ssp->srcu_gp_seq)) == SRCU_STATE_SCAN1) {
		int idx = 1 ^ (ssp->srcu_idx & 1);
		if (!try_check_zero(ssp, idx, 1)) {
			mutex_unlock(&ssp->srcu_gp_mutex);
			return; // readers of the unused index remain
		}
		srcu_flip(ssp);
		spin_lock_irq(&ssp->lock);
		rcu_seq_set_state(&ssp->srcu_gp_seq, SRCU_STATE_SCAN2);
		spin_unlock_irq(&ssp->lock);
	}

	if (rcu_seq_state(READ_ONCE(ssp->srcu_gp_seq)) == SRCU_STATE_SCAN2) {
		// The index readers used before the flip.
		int idx = 1 ^ (ssp->srcu_idx & 1);
		if (!try_check_zero(ssp, idx, 2)) {
			mutex_unlock(&ssp->srcu_gp_mutex);
			return;
		}
		srcu_gp_end(ssp); // releases srcu_gp_mutex
		return;
	}
	mutex_unlock(&ssp->srcu_gp_mutex);
}

void srcu_reschedule(srcu_struct *ssp, unsigned long delay)
{
	bool pushgp = true;
	spin_lock_irq(&ssp->lock);
	if (ULONG_CMP_GE(ssp->srcu_gp_seq, ssp->srcu_gp_seq_needed)) {
		// Nothing more is wanted; a grace period still in progress
		// (which should not be) keeps being driven.
		if (!WARN_ON_ONCE(rcu_seq_state(ssp->srcu_gp_seq)))
			pushgp = false;
	} else if (!rcu_seq_state(ssp->srcu_gp_seq)) {
		srcu_gp_start(ssp);
	}
	spin_unlock_irq(&ssp->lock);
	if (pushgp)
		queue_delayed_work(srcu_wq(), &ssp->work, delay);
}

void process_srcu(work_struct *work)
{
	srcu_struct *ssp = container_of(to_delayed_work(work), srcu_struct, work);
	srcu_advance_state(ssp);
	srcu_reschedule(ssp, srcu_get_delay(ssp));
}

void srcu_invoke_callbacks(work_struct *work)
{
	srcu_data *sdp = container_of(work, srcu_data, work);
	srcu_struct *ssp = sdp->ssp;

	spin_lock_irq(&sdp->lock);
	segcblist_advance(&sdp->srcu_cblist, rcu_seq_current(&ssp->srcu_gp_seq));
	if (sdp->srcu_cblist_invoking || !segcblist_ready_cbs(&sdp->srcu_cblist)) {
		spin_unlock_irq(&sdp->lock);
		return;
	}
	sdp->srcu_cblist_invoking = true;
	rcu_head *ready = segcblist_extract_done_cbs(&sdp->srcu_cblist);
	long len = 0;
	for (rcu_head *p = ready; p; p = p->next)
		len++;
	spin_unlock_irq(&sdp->lock);

	long invoked = 0;
	while (ready) {
		rcu_head *rhp = ready;
		ready = rhp->next;
		len--;
		local_bh_disable();
		rhp->func(rhp);
		local_bh_enable();
		invoked++;
	}
	WARN_ON_ONCE(len);

	spin_lock_irq(&sdp->lock);
	sdp->srcu_cblist.len -= invoked;
	segcblist_accelerate(&sdp->srcu_cblist, rcu_seq_snap(&ssp->srcu_gp_seq));
	sdp->srcu_cblist_invoking = false;
	bool more = segcblist_ready_cbs(&sdp->srcu_cblist);
	spin_unlock_irq(&sdp->lock);
	if (more)
		queue_work_on(sdp->cpu, srcu_wq(), &sdp->work);
}

struct rcu_synchronize {
	rcu_head head;
	completion done;
};

void wakeme_after_rcu(rcu_head *head)
{
	complete(&container_of(head, rcu_synchronize, head)->done);
}

void __synchronize_srcu(srcu_struct *ssp, bool do_norm)
{
	check_init_srcu_struct(ssp);
	rcu_synchronize rcu;
	init_completion(&rcu.done);
	rcu.head.func = wakeme_after_rcu;
	srcu_gp_start_if_needed(ssp, &rcu.head, do_norm);
	wait_for_completion(&rcu.done);
	// Our later accesses follow the grace period.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

// Worth expediting: nothing queued here, not right after a grace period,
// and none wanted or running.
bool srcu_might_be_idle(srcu_struct *ssp)
{
	check_init_srcu_struct(ssp);
	{
		srcu_data *sdp = raw_cpu_ptr(ssp->sda);
		irqsave_guard g(&sdp->lock);
		if (segcblist_pend_cbs(&sdp->srcu_cblist))
			return false;
	}
	if (exp_holdoff == 0)
		return false;
	unsigned long tlast = READ_ONCE(ssp->srcu_last_gp_end);
	unsigned long now = ktime_get_mono_fast_ns();
	if (now - tlast < exp_holdoff)
		return false;
	unsigned long curseq = rcu_seq_current(&ssp->srcu_gp_seq);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (ULONG_CMP_LT(curseq, READ_ONCE(ssp->srcu_gp_seq_needed)))
		return false;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return curseq == rcu_seq_current(&ssp->srcu_gp_seq);
}

void srcu_barrier_cb(rcu_head *rhp)
{
	srcu_data *sdp = container_of(rhp, srcu_data, srcu_barrier_head);
	srcu_struct *ssp = sdp->ssp;
	if (atomic_dec_and_test(&ssp->srcu_barrier_cpu_cnt))
		complete(&ssp->srcu_barrier_completion);
}

} // namespace

int init_srcu_struct(srcu_struct *ssp)
{
	spin_lock_init(&ssp->lock);
	return init_srcu_struct_fields(ssp, false);
}

void call_srcu(srcu_struct *ssp, rcu_head *rhp, rcu_callback_t func)
{
	rhp->func = func;
	srcu_gp_start_if_needed(ssp, rhp, true);
}

void synchronize_srcu_expedited(srcu_struct *ssp) { __synchronize_srcu(ssp, false); }

void synchronize_srcu(srcu_struct *ssp)
{
	if (srcu_might_be_idle(ssp))
		synchronize_srcu_expedited(ssp);
	else
		__synchronize_srcu(ssp, true);
}

unsigned long get_state_synchronize_srcu(srcu_struct *ssp)
{
	// Accesses before the cookie is taken are covered by its grace period.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return rcu_seq_snap(&ssp->srcu_gp_seq);
}

unsigned long start_poll_synchronize_srcu(srcu_struct *ssp)
{
	return srcu_gp_start_if_needed(ssp, nullptr, true);
}

bool poll_state_synchronize_srcu(srcu_struct *ssp, unsigned long cookie)
{
	if (!rcu_seq_done(&ssp->srcu_gp_seq, cookie))
		return false;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return true;
}

unsigned long srcu_batches_completed(srcu_struct *ssp) { return READ_ONCE(ssp->srcu_idx); }

void srcu_barrier(srcu_struct *ssp)
{
	unsigned long s = rcu_seq_snap(&ssp->srcu_barrier_seq);
	check_init_srcu_struct(ssp);
	mutex_lock(&ssp->srcu_barrier_mutex);
	if (rcu_seq_done(&ssp->srcu_barrier_seq, s)) {
		// Somebody else's barrier covered ours.
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		mutex_unlock(&ssp->srcu_barrier_mutex);
		return;
	}
	rcu_seq_start(&ssp->srcu_barrier_seq);
	init_completion(&ssp->srcu_barrier_completion);
	// The initial count keeps the completion from firing before every
	// CPU's barrier callback is queued.
	atomic_set(&ssp->srcu_barrier_cpu_cnt, 1);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);
		spin_lock_irq(&sdp->lock);
		atomic_inc(&ssp->srcu_barrier_cpu_cnt);
		sdp->srcu_barrier_head.func = srcu_barrier_cb;
		if (!segcblist_entrain(&sdp->srcu_cblist, &sdp->srcu_barrier_head))
			atomic_dec(&ssp->srcu_barrier_cpu_cnt);
		spin_unlock_irq(&sdp->lock);
	}
	if (atomic_dec_and_test(&ssp->srcu_barrier_cpu_cnt))
		complete(&ssp->srcu_barrier_completion);
	wait_for_completion(&ssp->srcu_barrier_completion);
	rcu_seq_end(&ssp->srcu_barrier_seq);
	mutex_unlock(&ssp->srcu_barrier_mutex);
}

void cleanup_srcu_struct(srcu_struct *ssp)
{
	// Leak the domain rather than free memory that may still be used.
	if (WARN_ON(!srcu_get_delay(ssp)))
		return;
	if (WARN_ON(srcu_readers_active(ssp)))
		return;
	flush_delayed_work(&ssp->work);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);
		del_timer_sync(&sdp->delay_work);
		flush_work(&sdp->work);
		if (WARN_ON(sdp->srcu_cblist.len))
			return; // the caller forgot srcu_barrier
	}
	if (WARN_ON(rcu_seq_state(READ_ONCE(ssp->srcu_gp_seq)) != SRCU_STATE_IDLE) ||
	    WARN_ON(srcu_readers_active(ssp))) {
		pr_info("rcu: %s: Active srcu_struct %p state: %d\n", "cleanup_srcu_struct", ssp,
			rcu_seq_state(READ_ONCE(ssp->srcu_gp_seq)));
		return;
	}
	if (!ssp->sda_is_static) {
		free_percpu(ssp->sda);
		ssp->sda = nullptr;
	}
}

void srcutorture_get_gp_data(int test_type, srcu_struct *ssp, int *flags, unsigned long *gp_seq)
{
	if (test_type != SRCU_FLAVOR)
		return;
	*flags = 0;
	*gp_seq = rcu_seq_current(&ssp->srcu_gp_seq);
}

void srcu_torture_stats_print(srcu_struct *ssp, const char *tt, const char *tf)
{
	int idx = (int)(ssp->srcu_idx & 0x1);
	long s0 = 0, s1 = 0;
	pr_alert("rcu: %s%s Tree SRCU g%ld per-CPU(idx=%d):", tt, tf,
		 (long)rcu_seq_current(&ssp->srcu_gp_seq), idx);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);
		unsigned long u0 = READ_ONCE(sdp->srcu_unlock_count[!idx]);
		unsigned long u1 = READ_ONCE(sdp->srcu_unlock_count[idx]);
		// Unlocks before locks: a count never looks negative.
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		unsigned long l0 = READ_ONCE(sdp->srcu_lock_count[!idx]);
		unsigned long l1 = READ_ONCE(sdp->srcu_lock_count[idx]);
		long c0 = (long)(l0 - u0), c1 = (long)(l1 - u1);
		pr_cont(" %d(%ld,%ld %c)", cpu, c0, c1, sdp->srcu_cblist.head ? 'C' : '.');
		s0 += c0;
		s1 += c1;
	}
	pr_cont(" T(%ld,%ld)\n", s0, s1);
}

void srcu_init()
{
	pr_info("rcu: Hierarchical SRCU implementation.\n");
	if (exp_holdoff != DEFAULT_SRCU_EXP_HOLDOFF)
		pr_info("rcu: \tNon-default auto-expedite holdoff of %lu ns.\n", exp_holdoff);
	srcu_init_done = true;
	while (!list_empty(&srcu_boot_list)) {
		srcu_struct *ssp = list_first_entry(&srcu_boot_list, srcu_struct, work.work.entry);
		list_del_init(&ssp->work.work.entry);
		queue_work(srcu_wq(), &ssp->work.work);
	}
}

module_param(exp_holdoff, ulong, 0444);
module_param(counter_wrap_check, ulong, 0444);

} // namespace zorka

// Early: after the workqueues, before the initcalls that may wait for
// grace periods.
extern "C" int srcu_bootup()
{
	zorka::srcu_init();
	return 0;
}
early_initcall(srcu_bootup);
