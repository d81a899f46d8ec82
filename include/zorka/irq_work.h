// irq_work: a function run soon in hard-interrupt context, on this CPU
// (raised through a self-interrupt) or on a chosen one; a lazy item waits
// for the next tick (kernel/irq_work.cpp).
#pragma once

#include <zorka/llist.h>
#include <zorka/types.h>

namespace zorka {

constexpr unsigned int IRQ_WORK_PENDING = 1;
constexpr unsigned int IRQ_WORK_BUSY = 2;
constexpr unsigned int IRQ_WORK_LAZY = 4;
constexpr unsigned int IRQ_WORK_HARD_IRQ = 8;
constexpr unsigned int IRQ_WORK_CLAIMED = IRQ_WORK_PENDING | IRQ_WORK_BUSY;
constexpr unsigned int CSD_TYPE_IRQ_WORK = 0x20;
constexpr unsigned int CSD_FLAG_TYPE_MASK = 0xf0;

// Shared layout with cross-CPU function-call requests.
struct __call_single_node {
	llist_node llist;
	union {
		unsigned int u_flags;
		unsigned int a_flags; // atomic
	};
	u16 src;
	u16 dst;
};

struct irq_work {
	__call_single_node node;
	void (*func)(irq_work *work);
};

#define IRQ_WORK_INIT_FLAGS(_func, _flags) \
	::zorka::irq_work { .node = { .llist = {}, .a_flags = (_flags), .src = 0, .dst = 0 }, .func = (_func) }
#define IRQ_WORK_INIT(_func) IRQ_WORK_INIT_FLAGS(_func, 0)
#define IRQ_WORK_INIT_LAZY(_func) IRQ_WORK_INIT_FLAGS(_func, ::zorka::IRQ_WORK_LAZY)

inline void init_irq_work(irq_work *work, void (*func)(irq_work *))
{
	*work = IRQ_WORK_INIT(func);
}

inline bool irq_work_is_pending(irq_work *work)
{
	return __atomic_load_n(&work->node.a_flags, __ATOMIC_RELAXED) & IRQ_WORK_PENDING;
}
inline bool irq_work_is_busy(irq_work *work)
{
	return __atomic_load_n(&work->node.a_flags, __ATOMIC_RELAXED) & IRQ_WORK_BUSY;
}

bool irq_work_queue(irq_work *work);
bool irq_work_queue_on(irq_work *work, int cpu);
void irq_work_run();
void irq_work_tick();
bool irq_work_needs_cpu();
void irq_work_single(void *arg);
void irq_work_sync(irq_work *work);

// The architecture's self-interrupt (IPI_IRQ_WORK).
void arch_irq_work_raise();
bool arch_irq_work_has_interrupt();

} // namespace zorka
