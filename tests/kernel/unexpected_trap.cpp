// Runs only when named: an undefined instruction, which the first-form
// vector table must report (class 0, the faulting ELR) before powering off.
#include <zorka/ktest.h>

KTEST(unexpected_trap_must_fail, undefined_instruction)
{
	__asm__ __volatile__("udf #0");
	KT_FAIL("execution continued after an undefined instruction");
}
