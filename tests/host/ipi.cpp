// Inter-processor interrupts on the host: tests that do not model other
// CPUs never send one; a test that does defines these itself, and then
// this member of the platform library is not linked.
#include "host_test.h"

#include <asm/smp.h>
#include <zorka/bug.h>

namespace zorka {

void arch_send_call_function_single_ipi(int cpu)
{
	WARN(1, "IPI to CPU%d from a test that models no other CPU\n", cpu);
}

void arch_send_call_function_ipi_mask(const cpumask *)
{
	WARN(1, "IPI from a test that models no other CPU\n");
}

} // namespace zorka
