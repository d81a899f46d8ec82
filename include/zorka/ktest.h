// In-kernel tests.
//
// A case is registered into the ".ktest_cases" section with its suite name;
// the cases of one suite come from one file, so they sit together in the
// table. `ktest=NAME,...` or `ktest=all` on the command line selects suites;
// each prints TAP on the console and the machine powers off when all are done.
//
// Cases that are pure logic are written once with KCASE/KEXPECT_* (see
// ktest_case.h) and compiled both into a host GoogleTest and into a suite.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

struct ktest {
	const char *suite;
	const char *name;
	int failures;
};

struct ktest_case {
	const char *suite;
	const char *name;
	void (*run)(ktest *kt);
};

extern "C" {
extern const ktest_case __ktest_cases_start[];
extern const ktest_case __ktest_cases_end[];
}

__cold void ktest_fail(ktest *kt, const char *file, int line, const char *fmt, ...) __printf(4, 5);

// Runs the suites the command line selects; returns the number of failed cases.
int ktest_run(const char *selection);

// The end of a test thread's function when the case stops it with
// kthread_stop: a thread that exits on its own may be freed before
// kthread_stop looks at it, so it sleeps here until asked to stop.
void ktest_wait_for_stop();

// The cycle counter of the boot CPU, which the benchmark suites run on:
// under QEMU's -icount it counts exact guest instructions (and, on a
// machine with several CPUs, virtual time while they all wait).
u64 ktest_cycles();

} // namespace zorka

#define KTEST_REGISTER(suite_, name_, fn_)					\
	__attribute__((used, section(".ktest_cases"), aligned(8)))		\
	static const ::zorka::ktest_case ZORKA_CONCAT(__ktest_case_, ZORKA_CONCAT(suite_, ZORKA_CONCAT(__, name_))) = { \
		#suite_, #name_, fn_ }

// A case of suite `suite_`: the body sees `kt`.
#define KTEST(suite_, name_)							\
	static void ZORKA_CONCAT(suite_, ZORKA_CONCAT(__, name_))(::zorka::ktest *kt); \
	KTEST_REGISTER(suite_, name_, ZORKA_CONCAT(suite_, ZORKA_CONCAT(__, name_))); \
	static void ZORKA_CONCAT(suite_, ZORKA_CONCAT(__, name_))(::zorka::ktest *kt __maybe_unused)

#define KT_FAIL(fmt, ...) ::zorka::ktest_fail(kt, __FILE__, __LINE__, fmt, ##__VA_ARGS__)

#define KT_EXPECT_TRUE(c) do {							\
	if (!(c)) KT_FAIL("expected true: %s", #c);				\
} while (0)
#define KT_EXPECT_FALSE(c) do {							\
	if (c) KT_FAIL("expected false: %s", #c);				\
} while (0)
#define KT_EXPECT_CMP_(a, op, b) do {						\
	auto __a = (a);								\
	auto __b = (b);								\
	if (!(__a op __b))							\
		KT_FAIL("expected %s " #op " %s: %lld vs %lld", #a, #b,		\
			(long long)__a, (long long)__b);			\
} while (0)
#define KT_EXPECT_EQ(a, b) KT_EXPECT_CMP_(a, ==, b)
#define KT_EXPECT_NE(a, b) KT_EXPECT_CMP_(a, !=, b)
#define KT_EXPECT_LT(a, b) KT_EXPECT_CMP_(a, <, b)
#define KT_EXPECT_LE(a, b) KT_EXPECT_CMP_(a, <=, b)
#define KT_EXPECT_GT(a, b) KT_EXPECT_CMP_(a, >, b)
#define KT_EXPECT_GE(a, b) KT_EXPECT_CMP_(a, >=, b)
#define KT_EXPECT_PTR_EQ(a, b) do {						\
	const void *__a = (a);							\
	const void *__b = (b);							\
	if (__a != __b)								\
		KT_FAIL("expected %s == %s: %px vs %px", #a, #b, __a, __b);	\
} while (0)
#define KT_EXPECT_STREQ(a, b) do {						\
	const char *__a = (a);							\
	const char *__b = (b);							\
	if (!__a || !__b || ::zorka::strcmp(__a, __b) != 0)			\
		KT_FAIL("expected %s == %s: \"%s\" vs \"%s\"", #a, #b,		\
			__a ? __a : "(null)", __b ? __b : "(null)");		\
} while (0)
