// The optimistic-spin queue.
#include <asm/cmpwait.h>
#include <zorka/osq_lock.h>
#include <zorka/percpu-defs.h>
#include <zorka/sched.h>
#include <zorka/smp.h>

namespace zorka {

#ifndef ZORKA_HOST
static DEFINE_PER_CPU(optimistic_spin_node, osq_node);

static optimistic_spin_node *this_node(bool) { return this_cpu_ptr(&osq_node); }
static void put_node() {}
static int encode_cpu(int cpu_nr) { return cpu_nr + 1; }
static optimistic_spin_node *decode_cpu(int encoded) { return per_cpu_ptr(&osq_node, (unsigned int)(encoded - 1)); }
static int this_cpu_nr() { return (int)smp_processor_id(); }
#else
// Host threads are not CPUs: each owns a node and borrows a queue number
// while it is queued or spinning.
static thread_local optimistic_spin_node host_osq_node;
static thread_local int host_osq_cpu = -1;
static optimistic_spin_node *host_osq_owner[NR_CPUS];
static unsigned long host_osq_used;

static optimistic_spin_node *this_node(bool claim)
{
	if (claim && host_osq_cpu < 0) {
		for (;;) {
			unsigned long used = __atomic_load_n(&host_osq_used, __ATOMIC_RELAXED);
			if (~used & ((1UL << NR_CPUS) - 1)) {
				int cpu = __builtin_ctzl(~used);
				if (__atomic_compare_exchange_n(&host_osq_used, &used, used | 1UL << cpu, false,
								__ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
					host_osq_cpu = cpu;
					__atomic_store_n(&host_osq_owner[cpu], &host_osq_node, __ATOMIC_RELEASE);
					break;
				}
			}
			cpu_relax();
		}
	}
	return &host_osq_node;
}

static void put_node()
{
	__atomic_fetch_and(&host_osq_used, ~(1UL << host_osq_cpu), __ATOMIC_RELEASE);
	host_osq_cpu = -1;
}

static int encode_cpu(int cpu_nr) { return cpu_nr + 1; }
static optimistic_spin_node *decode_cpu(int encoded) { return __atomic_load_n(&host_osq_owner[encoded - 1], __ATOMIC_ACQUIRE); }
static int this_cpu_nr() { return host_osq_cpu; }
#endif

// Finds the node behind `node` (or, with no successor, moves the tail back
// to `prev`, or to empty when there is no predecessor).
static optimistic_spin_node *osq_wait_next(optimistic_spin_queue *lock, optimistic_spin_node *node,
					   optimistic_spin_node *prev)
{
	int curr = encode_cpu(this_cpu_nr());
	int old = prev ? prev->cpu : (int)OSQ_UNLOCKED_VAL;

	for (;;) {
		u32 expected = (u32)curr;
		if (__atomic_load_n(&lock->tail, __ATOMIC_RELAXED) == (u32)curr &&
		    __atomic_compare_exchange_n(&lock->tail, &expected, (u32)old, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED))
			return nullptr;
		if (__atomic_load_n(&node->next, __ATOMIC_RELAXED)) {
			optimistic_spin_node *next = __atomic_exchange_n(&node->next, nullptr, __ATOMIC_SEQ_CST);
			if (next)
				return next;
		}
		cpu_relax();
	}
}

bool osq_lock(optimistic_spin_queue *lock)
{
	optimistic_spin_node *node = this_node(true);
	optimistic_spin_node *prev, *next;
	int curr = encode_cpu(this_cpu_nr());

	__atomic_store_n(&node->locked, 0, __ATOMIC_RELAXED);
	__atomic_store_n(&node->next, nullptr, __ATOMIC_RELAXED);
	node->cpu = curr;

	u32 old = __atomic_exchange_n(&lock->tail, (u32)curr, __ATOMIC_SEQ_CST);
	if (old == OSQ_UNLOCKED_VAL)
		return true;

	prev = decode_cpu((int)old);
	__atomic_store_n(&node->prev, prev, __ATOMIC_RELAXED);
	// The node is initialised before the predecessor can see it.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	__atomic_store_n(&prev->next, node, __ATOMIC_RELAXED);

	for (;;) {
		if (__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			return true;
		if (need_resched())
			break;
		__cmpwait_relaxed(&node->locked, 0);
	}

	// Unqueue. First unlink from the predecessor, unless it hands over
	// the head position meanwhile.
	for (;;) {
		optimistic_spin_node *expected = node;
		if (__atomic_load_n(&prev->next, __ATOMIC_RELAXED) == node &&
		    __atomic_compare_exchange_n(&prev->next, &expected, nullptr, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			break;
		if (__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			return true;
		cpu_relax();
		prev = __atomic_load_n(&node->prev, __ATOMIC_RELAXED);
	}

	// Then find the successor, or make the predecessor the tail.
	next = osq_wait_next(lock, node, prev);
	if (!next) {
		put_node();
		return false;
	}
	// Finally link the successor to the predecessor.
	__atomic_store_n(&next->prev, prev, __ATOMIC_RELAXED);
	__atomic_store_n(&prev->next, next, __ATOMIC_RELAXED);
	put_node();
	return false;
}

void osq_unlock(optimistic_spin_queue *lock)
{
	optimistic_spin_node *node, *next;
	u32 curr = (u32)encode_cpu(this_cpu_nr());
	u32 expected = curr;

	if (__atomic_compare_exchange_n(&lock->tail, &expected, OSQ_UNLOCKED_VAL, false, __ATOMIC_RELEASE,
					__ATOMIC_RELAXED)) {
		put_node();
		return;
	}
	node = this_node(false);
	next = __atomic_exchange_n(&node->next, nullptr, __ATOMIC_SEQ_CST);
	if (!next)
		next = osq_wait_next(lock, node, nullptr);
	if (next)
		__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);
	put_node();
}

} // namespace zorka
