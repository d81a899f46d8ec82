// The spinning locks' contended paths and the `_raw_*` entry points.
#include <asm/cmpwait.h>
#include <zorka/percpu-defs.h>
#include <zorka/smp.h>
#include <zorka/bottom_half.h>
#include <zorka/spinlock.h>

namespace zorka {

// ---- queue nodes ----

struct mcs_spinlock {
	mcs_spinlock *next;
	int locked; // 1 once the predecessor hands over the head of the queue
	int count;  // entry 0 only: nodes of this CPU in use
};

struct qnode {
	mcs_spinlock mcs;
} __aligned(16);

#ifndef ZORKA_HOST
static DEFINE_PER_CPU(qnode, qnodes[MAX_NODES]) __aligned(64);

static qnode *this_cpu_qnodes() { return this_cpu_ptr(&qnodes[0]); }
static unsigned int qnode_cpu() { return smp_processor_id(); }
static void qnodes_get() {}
static void qnodes_put() {}
static qnode *cpu_qnodes(unsigned int cpu) { return per_cpu_ptr(&qnodes[0], cpu); }
#else
// Host threads are not CPUs and may share a CPU number: each thread owns its
// nodes and borrows a free queue number for as long as one of them is in use.
static thread_local qnode host_qnodes[MAX_NODES] __aligned(64);
static thread_local unsigned int host_qnode_cpu;
static qnode *host_qnode_owner[NR_CPUS];
static unsigned long host_qnode_used;

static qnode *this_cpu_qnodes() { return host_qnodes; }
static unsigned int qnode_cpu() { return host_qnode_cpu; }
static qnode *cpu_qnodes(unsigned int cpu) { return __atomic_load_n(&host_qnode_owner[cpu], __ATOMIC_ACQUIRE); }

static void qnodes_get()
{
	if (host_qnodes[0].mcs.count != 1)
		return;
	for (;;) {
		unsigned long used = __atomic_load_n(&host_qnode_used, __ATOMIC_RELAXED);
		if (~used & ((1UL << NR_CPUS) - 1)) {
			unsigned int cpu = __builtin_ctzl(~used);
			if (__atomic_compare_exchange_n(&host_qnode_used, &used, used | 1UL << cpu, false,
							__ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
				host_qnode_cpu = cpu;
				__atomic_store_n(&host_qnode_owner[cpu], host_qnodes, __ATOMIC_RELEASE);
				return;
			}
		}
		cpu_relax();
	}
}

static void qnodes_put()
{
	if (host_qnodes[0].mcs.count != 0)
		return;
	__atomic_fetch_and(&host_qnode_used, ~(1UL << host_qnode_cpu), __ATOMIC_RELEASE);
}
#endif

static mcs_spinlock *decode_tail(u32 tail)
{
	return &cpu_qnodes(tail_cpu(tail))[tail_idx(tail)].mcs;
}

// Relaxed 16-bit exchange of the tail halfword; returns the old tail in place.
static u32 xchg_tail(arch_spinlock_t *lock, u32 tail)
{
	return (u32)__atomic_exchange_n(qspin_tail(lock), (u16)(tail >> _Q_TAIL_IDX_OFFSET),
					__ATOMIC_RELAXED) << _Q_TAIL_IDX_OFFSET;
}

void queued_spin_lock_slowpath(arch_spinlock_t *lock, u32 val)
{
	mcs_spinlock *node, *next, *prev;
	u32 old, tail;
	int idx;

	// A hand-over from pending to locked is in progress: give it one wait.
	if (val == _Q_PENDING_VAL) {
		__cmpwait_relaxed(&lock->val, val);
		val = __atomic_load_n(&lock->val, __ATOMIC_RELAXED);
	}
	if (val & ~_Q_LOCKED_MASK)
		goto queue;

	// Claim the pending slot.
	val = __atomic_fetch_or(&lock->val, _Q_PENDING_VAL, __ATOMIC_ACQUIRE);
	if (val & ~_Q_LOCKED_MASK) {
		if (!(val & _Q_PENDING_MASK))
			__atomic_store_n(qspin_pending(lock), (u8)0, __ATOMIC_RELAXED);
		goto queue;
	}
	if (val & _Q_LOCKED_MASK)
		smp_cond_load_acquire(qspin_locked(lock), [](u8 v) { return v == 0; });
	// Clear pending and set locked in one store.
	__atomic_store_n(qspin_locked_pending(lock), (u16)_Q_LOCKED_VAL, __ATOMIC_RELAXED);
	return;

queue:
	node = &this_cpu_qnodes()[0].mcs;
	idx = node->count++;
	qnodes_get();
	tail = encode_tail(qnode_cpu(), (unsigned int)idx);

	// A fifth nested context: no node left, spin on the word itself.
	if (unlikely(idx >= MAX_NODES)) {
		for (;;) {
			u32 zero = 0;
			if (__atomic_load_n(&lock->val, __ATOMIC_RELAXED) == 0 &&
			    __atomic_compare_exchange_n(&lock->val, &zero, _Q_LOCKED_VAL, false,
							__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
				break;
			cpu_relax();
		}
		goto release;
	}

	node = &this_cpu_qnodes()[idx].mcs;
	barrier();
	__atomic_store_n(&node->locked, 0, __ATOMIC_RELAXED);
	__atomic_store_n(&node->next, nullptr, __ATOMIC_RELAXED);

	if (arch_spin_trylock(lock))
		goto release;

	// The node's initialisation is visible before the tail publishes it.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	old = xchg_tail(lock, tail);
	next = nullptr;

	if (old & _Q_TAIL_MASK) {
		prev = decode_tail(old);
		__atomic_store_n(&prev->next, node, __ATOMIC_RELAXED);
		smp_cond_load_acquire(&node->locked, [](int v) { return v != 0; });
		next = __atomic_load_n(&node->next, __ATOMIC_RELAXED);
		if (next)
			__builtin_prefetch(next, 1);
	}

	// Head of the queue: wait for the owner and the pending waiter to go.
	val = smp_cond_load_acquire(&lock->val, [](u32 v) { return !(v & _Q_LOCKED_PENDING_MASK); });

	if ((val & _Q_TAIL_MASK) == tail) {
		// Nobody behind: the acquire above orders this relaxed swap.
		if (__atomic_compare_exchange_n(&lock->val, &val, _Q_LOCKED_VAL, false, __ATOMIC_RELAXED,
						__ATOMIC_RELAXED))
			goto release;
	}
	// The tail belongs to a later waiter and must stay.
	__atomic_store_n(qspin_locked(lock), (u8)_Q_LOCKED_VAL, __ATOMIC_RELAXED);

	if (!next)
		next = smp_cond_load_relaxed(&node->next, [](mcs_spinlock *v) { return v != nullptr; });
	__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);

release:
	this_cpu_qnodes()[0].mcs.count--;
	qnodes_put();
}

// ---- reader/writer lock ----

void queued_read_lock_slowpath(arch_rwlock_t *lock)
{
	// Interrupt context and bottom-half-disabled readers pass a merely
	// waiting writer: they keep their count and wait only for a holder.
	if (preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK)) {
		smp_cond_load_acquire(qrw_wlocked(lock), [](u8 v) { return v == 0; });
		return;
	}
	__atomic_sub_fetch(&lock->cnts, _QR_BIAS, __ATOMIC_RELAXED);
	arch_spin_lock(&lock->wait_lock);
	__atomic_add_fetch(&lock->cnts, _QR_BIAS, __ATOMIC_RELAXED);
	smp_cond_load_acquire(qrw_wlocked(lock), [](u8 v) { return v == 0; });
	arch_spin_unlock(&lock->wait_lock);
}

void queued_write_lock_slowpath(arch_rwlock_t *lock)
{
	arch_spin_lock(&lock->wait_lock);
	u32 cnts = 0;
	if (__atomic_load_n(&lock->cnts, __ATOMIC_RELAXED) == 0 &&
	    __atomic_compare_exchange_n(&lock->cnts, &cnts, _QW_LOCKED, false, __ATOMIC_ACQUIRE,
					__ATOMIC_RELAXED))
		goto unlock;
	__atomic_fetch_or(&lock->cnts, _QW_WAITING, __ATOMIC_RELAXED);
	for (;;) {
		cnts = smp_cond_load_relaxed(&lock->cnts, [](u32 v) { return v == _QW_WAITING; });
		if (__atomic_compare_exchange_n(&lock->cnts, &cnts, _QW_LOCKED, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED))
			break;
	}
unlock:
	arch_spin_unlock(&lock->wait_lock);
}

// ---- preemption, bottom halves and interrupts around the lock ----

// Bottom halves disabled plus preemption disabled, in one addition.
constexpr unsigned int SOFTIRQ_LOCK_OFFSET = 0x201;

static inline void bh_disable_lock()
{
	__local_bh_disable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
}

#ifdef ZORKA_HOST
// The benchmarks link no softirq code: the count is given back, the
// preemption part last so that a reschedule wanted meanwhile happens now.
static inline void bh_enable_lock()
{
	barrier();
	__preempt_count_sub((int)(SOFTIRQ_LOCK_OFFSET - 1));
	preempt_enable();
}
#else
// Re-enabling bottom halves runs what became pending under the lock.
static inline void bh_enable_lock()
{
	__local_bh_enable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
}
#endif

#ifdef ZORKA_HOST
#define __lockfunc
#else
#define __lockfunc __section(".spinlock.text") __noinline
#endif

__lockfunc void _raw_spin_lock(raw_spinlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	preempt_disable();
	arch_spin_lock(lock);
}

__lockfunc void _raw_spin_lock_bh(raw_spinlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	bh_disable_lock();
	arch_spin_lock(lock);
}

__lockfunc void _raw_spin_lock_irq(raw_spinlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	arch_local_irq_disable();
	preempt_disable();
	arch_spin_lock(lock);
}

__lockfunc unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags = arch_local_irq_save();
	preempt_disable();
	arch_spin_lock(lock);
	return flags;
}

__lockfunc void _raw_spin_unlock(raw_spinlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	arch_spin_unlock(lock);
	preempt_enable();
}

__lockfunc void _raw_spin_unlock_bh(raw_spinlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	arch_spin_unlock(lock);
	bh_enable_lock();
}

__lockfunc void _raw_spin_unlock_irq(raw_spinlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	arch_spin_unlock(lock);
	arch_local_irq_enable();
	preempt_enable();
}

__lockfunc void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
	ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	arch_spin_unlock(lock);
	arch_local_irq_restore(flags);
	preempt_enable();
}

__lockfunc int _raw_spin_trylock(raw_spinlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	preempt_disable();
	if (arch_spin_trylock(lock))
		return 1;
	preempt_enable();
	return 0;
}

__lockfunc int _raw_spin_trylock_bh(raw_spinlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	bh_disable_lock();
	if (arch_spin_trylock(lock))
		return 1;
	bh_enable_lock();
	return 0;
}

__lockfunc void _raw_read_lock(rwlock_t *lock)
{
	preempt_disable();
	arch_read_lock(lock);
}

__lockfunc void _raw_read_lock_bh(rwlock_t *lock)
{
	bh_disable_lock();
	arch_read_lock(lock);
}

__lockfunc void _raw_read_lock_irq(rwlock_t *lock)
{
	arch_local_irq_disable();
	preempt_disable();
	arch_read_lock(lock);
}

__lockfunc unsigned long _raw_read_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags = arch_local_irq_save();
	preempt_disable();
	arch_read_lock(lock);
	return flags;
}

__lockfunc void _raw_read_unlock(rwlock_t *lock)
{
	arch_read_unlock(lock);
	preempt_enable();
}

__lockfunc void _raw_read_unlock_bh(rwlock_t *lock)
{
	arch_read_unlock(lock);
	bh_enable_lock();
}

__lockfunc void _raw_read_unlock_irq(rwlock_t *lock)
{
	arch_read_unlock(lock);
	arch_local_irq_enable();
	preempt_enable();
}

__lockfunc void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	arch_read_unlock(lock);
	arch_local_irq_restore(flags);
	preempt_enable();
}

__lockfunc int _raw_read_trylock(rwlock_t *lock)
{
	preempt_disable();
	if (arch_read_trylock(lock))
		return 1;
	preempt_enable();
	return 0;
}

__lockfunc void _raw_write_lock(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	preempt_disable();
	arch_write_lock(lock);
}

__lockfunc void _raw_write_lock_bh(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	bh_disable_lock();
	arch_write_lock(lock);
}

__lockfunc void _raw_write_lock_irq(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	arch_local_irq_disable();
	preempt_disable();
	arch_write_lock(lock);
}

__lockfunc unsigned long _raw_write_lock_irqsave(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags = arch_local_irq_save();
	preempt_disable();
	arch_write_lock(lock);
	return flags;
}

__lockfunc void _raw_write_unlock(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	arch_write_unlock(lock);
	preempt_enable();
}

__lockfunc void _raw_write_unlock_bh(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	arch_write_unlock(lock);
	bh_enable_lock();
}

__lockfunc void _raw_write_unlock_irq(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	arch_write_unlock(lock);
	arch_local_irq_enable();
	preempt_enable();
}

__lockfunc void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
	ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	arch_write_unlock(lock);
	arch_local_irq_restore(flags);
	preempt_enable();
}

__lockfunc int _raw_write_trylock(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	preempt_disable();
	if (arch_write_trylock(lock))
		return 1;
	preempt_enable();
	return 0;
}

#ifndef ZORKA_HOST
extern "C" char __lock_text_start[], __lock_text_end[];

int in_lock_functions(unsigned long addr)
{
	return addr >= (unsigned long)__lock_text_start && addr < (unsigned long)__lock_text_end;
}
#endif

} // namespace zorka
