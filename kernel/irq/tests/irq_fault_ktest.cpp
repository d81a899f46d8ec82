// A fault in an interrupt handler is fatal: the oops report ends in a
// panic "Fatal exception in interrupt". Run only when named; the system
// test checks the console.
#include <zorka/interrupt.h>
#include <zorka/irq_work.h>
#include <zorka/ktest.h>

using namespace zorka;

namespace {

void faulting_work(irq_work *)
{
	(void)*(volatile int *)8;
}

} // namespace

KTEST(irq_fault_must_fail, null_dereference_in_hardirq)
{
	static irq_work work = IRQ_WORK_INIT(faulting_work);
	// Runs from the self-IPI, in hard-interrupt context.
	irq_work_queue(&work);
	for (unsigned long i = 0; i < 100000000UL; i++)
		__asm__ __volatile__("yield");
	KT_FAIL("execution continued after a fault in an interrupt handler");
}
