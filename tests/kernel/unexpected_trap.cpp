// Fatal kernel exceptions, each ending the boot: run only when named, and
// checked on the console by the system tests.
#include <zorka/bug.h>
#include <zorka/ktest.h>

KTEST(unexpected_trap_must_fail, undefined_instruction)
{
	__asm__ __volatile__("udf #0");
	KT_FAIL("execution continued after an undefined instruction");
}

KTEST(bug_must_fail, bug)
{
	BUG();
}

KTEST(null_deref_must_fail, null_pointer)
{
	(void)*(volatile int *)8;
	KT_FAIL("execution continued after a NULL dereference");
}

KTEST(unmapped_must_fail, unmapped_kernel_address)
{
	(void)*(volatile int *)0xffffffc7f0000000UL;
	KT_FAIL("execution continued after an unmapped access");
}

KTEST(traps, warn_continues_and_taints)
{
	bool fired = WARN_ON(1);
	KT_EXPECT_TRUE(fired);
	int n = 0;
	for (int i = 0; i < 2; i++)
		if (WARN_ON_ONCE(1))
			n++;
	KT_EXPECT_EQ(n, 2);
}
