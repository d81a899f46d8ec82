// The root interrupt handler's surroundings: per-CPU IRQ stacks and the
// start of the interrupt controller.
#include <asm/traps.h>
#include <zorka/cpumask.h>
#include <zorka/irqchip.h>
#include <zorka/panic.h>
#include <zorka/percpu-defs.h>

namespace zorka {

namespace {

DEFINE_PER_CPU(void *, irq_stack_ptr);
DEFINE_PER_CPU(void *, irq_shadow_call_stack_ptr);

} // namespace

void *irq_stack_base(unsigned int cpu) { return READ_ONCE(per_cpu(irq_stack_ptr, cpu)); }
void *irq_scs_base(unsigned int cpu) { return READ_ONCE(per_cpu(irq_shadow_call_stack_ptr, cpu)); }

void init_IRQ()
{
	// The stacks are static areas until vmalloc exists: 16 KiB at the
	// base of a 32 KiB-aligned slot per CPU, so that an overflow runs
	// into the unused upper half of the slot below, where bit 14 of SP is
	// set and the entry code's check catches it.
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		WRITE_ONCE(per_cpu(irq_stack_ptr, cpu), (void *)(irq_stack + cpu * THREAD_ALIGN));
	for_each_possible_cpu(cpu)
		WRITE_ONCE(per_cpu(irq_shadow_call_stack_ptr, cpu), (void *)(irq_shadow_call_stack + cpu * SCS_SIZE));

	irqchip_init();
	if (!handle_arch_irq)
		panic("No interrupt controller found.");
}

} // namespace zorka
