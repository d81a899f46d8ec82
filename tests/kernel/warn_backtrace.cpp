// A warning raised at the end of a known chain of calls: the system test
// stops here under gdb and compares gdb's backtrace with the kernel's.
#include <zorka/bug.h>
#include <zorka/ktest.h>

namespace {

// Kept out of line and kept from being tail calls, so that every level has
// its own frame for both unwinders.
volatile int warn_backtrace_depth;

} // namespace

extern "C" [[gnu::noinline]] void warn_backtrace_leaf()
{
	warn_backtrace_depth = 3;
	WARN_ON(warn_backtrace_depth == 3);
	__asm__ __volatile__("" ::: "memory");
}

extern "C" [[gnu::noinline]] void warn_backtrace_middle()
{
	warn_backtrace_depth = 2;
	warn_backtrace_leaf();
	__asm__ __volatile__("" ::: "memory");
}

extern "C" [[gnu::noinline]] void warn_backtrace_outer()
{
	warn_backtrace_depth = 1;
	warn_backtrace_middle();
	__asm__ __volatile__("" ::: "memory");
}

KTEST(warn_backtrace, warning_from_a_known_chain)
{
	warn_backtrace_outer();
	KT_EXPECT_EQ(warn_backtrace_depth, 3);
}
