// Checks of the test machinery itself, run in the kernel: initcall tables,
// case registration, and the failure path (a suite meant to fail, which the
// system tests expect to see reported as failed).
#include <zorka/init.h>
#include <zorka/ktest.h>
#include <zorka/string.h>

namespace {
int initcall_order[3];
int initcall_calls;
} // namespace

extern "C" int ktest_selftest_core_init()
{
	initcall_order[initcall_calls++ % 3] = 1;
	return 0;
}
extern "C" int ktest_selftest_subsys_init()
{
	initcall_order[initcall_calls++ % 3] = 4;
	return 0;
}
extern "C" int ktest_selftest_early_init()
{
	initcall_order[initcall_calls++ % 3] = -1;
	return 0;
}
// Registered out of order on purpose: the levels decide the order.
subsys_initcall(ktest_selftest_subsys_init);
core_initcall(ktest_selftest_core_init);
early_initcall(ktest_selftest_early_init);

KTEST(ktest, initcalls_run_once_in_level_order)
{
	KT_EXPECT_EQ(initcall_calls, 3);
	KT_EXPECT_EQ(initcall_order[0], -1);
	KT_EXPECT_EQ(initcall_order[1], 1);
	KT_EXPECT_EQ(initcall_order[2], 4);
}

KTEST(ktest, cases_of_a_suite_are_contiguous)
{
	using namespace zorka;
	// Once a suite's run of cases ends, its name never appears again.
	for (const ktest_case *a = __ktest_cases_start; a < __ktest_cases_end; a++)
		for (const ktest_case *b = a + 1; b < __ktest_cases_end; b++)
			if (strcmp(a->suite, b->suite) == 0 && strcmp(b[-1].suite, a->suite) != 0)
				KT_FAIL("suite %s is split", a->suite);
}

// Selected only by the system test of the runner's failure path.
KTEST(ktest_must_fail, reports_a_failure)
{
	KT_EXPECT_EQ(1 + 1, 3);
}
