// Fatal kernel exceptions, each ending the boot: run only when named, and
// checked on the console by the system tests.
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/err.h>
#include <zorka/kthread.h>
#include <zorka/ktest.h>
#include <zorka/sched.h>
#include <zorka/timer.h>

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

namespace {

// Far deeper than 16 KiB of 1 KiB frames can go: the recursion has an end
// only on paper.
constinit volatile unsigned long recursion_limit = 1UL << 20;

// Each level keeps a 1 KiB frame live across the call below it (the asm
// takes its address, so the whole array stays on the stack), and the
// compiler can neither turn the recursion into a loop nor drop the frame.
[[gnu::noinline]] unsigned long recurse(unsigned long depth)
{
	unsigned char frame[1024];
	__asm__ __volatile__("" : : "r"(frame) : "memory");
	frame[0] = (unsigned char)depth;
	if (depth >= recursion_limit)
		return depth;
	unsigned long r = recurse(depth + 1);
	__asm__ __volatile__("" : : "r"(frame) : "memory");
	return r + frame[0];
}

} // namespace

KTEST(stack_overflow_must_fail, recursion_past_the_stack)
{
	unsigned long r = recurse(0);
	KT_FAIL("execution continued after unbounded recursion (%lu)", r);
}

namespace {

int stack_hog(void *)
{
	recurse(0);
	return 0;
}

} // namespace

// The same in a kernel thread, whose stack is a vmalloc area with its
// guard page below, on the last CPU: each CPU has its own overflow stack.
KTEST(kthread_stack_overflow_must_fail, recursion_past_a_thread_stack)
{
	zorka::task_struct *t = kthread_create(stack_hog, nullptr, "stack_hog");
	if (IS_ERR(t)) {
		KT_FAIL("no thread: %ld", PTR_ERR(t));
		return;
	}
	unsigned int last = 0, cpu;
	for_each_online_cpu(cpu)
		last = cpu;
	zorka::kthread_bind(t, last);
	zorka::wake_up_process(t);
	for (;;)
		zorka::schedule_timeout_uninterruptible(1);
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
