// Debug monitors: the per-CPU enable counts behind MDSCR_EL1, and kernel
// single-step driven through a BRK hook and a step hook.
#include <asm/debug-monitors.h>
#include <asm/traps.h>
#include <zorka/ktest.h>
#include <zorka/preempt.h>

using namespace zorka;

namespace {

constexpr u32 MDE_KDE = DBG_MDSCR_MDE | DBG_MDSCR_KDE;

} // namespace

KTEST(debug_monitors, enable_counts_nest)
{
	preempt_disable();
	u32 before = mdscr_read() & MDE_KDE;
	KT_EXPECT_EQ(before, 0u);

	// Two kernel users and one user-level user; only the last disable of
	// each kind clears its bit.
	enable_debug_monitors(DBG_ACTIVE_EL1);
	enable_debug_monitors(DBG_ACTIVE_EL1);
	enable_debug_monitors(DBG_ACTIVE_EL0);
	KT_EXPECT_EQ(mdscr_read() & MDE_KDE, MDE_KDE);
	disable_debug_monitors(DBG_ACTIVE_EL1);
	KT_EXPECT_EQ(mdscr_read() & MDE_KDE, MDE_KDE);
	disable_debug_monitors(DBG_ACTIVE_EL1);
	KT_EXPECT_EQ(mdscr_read() & MDE_KDE, DBG_MDSCR_MDE);
	disable_debug_monitors(DBG_ACTIVE_EL0);
	KT_EXPECT_EQ(mdscr_read() & MDE_KDE, 0u);

	// With the switch off the counts still move, the register does not.
	debug_enabled = false;
	enable_debug_monitors(DBG_ACTIVE_EL1);
	KT_EXPECT_EQ(mdscr_read() & MDE_KDE, 0u);
	debug_enabled = true;
	enable_debug_monitors(DBG_ACTIVE_EL1);
	KT_EXPECT_EQ(mdscr_read() & MDE_KDE, 0u); // the count was already 1
	disable_debug_monitors(DBG_ACTIVE_EL1);
	KT_EXPECT_EQ(mdscr_read() & MDE_KDE, 0u);
	disable_debug_monitors(DBG_ACTIVE_EL1);
	KT_EXPECT_EQ(mdscr_read() & MDE_KDE, 0u);
	preempt_enable();
}

KTEST(debug_monitors, debug_architecture_is_v8)
{
	KT_EXPECT_TRUE(debug_monitors_arch() >= 6);
}

namespace {

#define STEP_TEST_BRK_IMM 0x0a5

constexpr int MAX_STEPS = 8;
unsigned long stepped[MAX_STEPS];
int nr_stepped;
int steps_wanted;

int start_stepping(pt_regs *regs, unsigned long)
{
	arm64_skip_faulting_instruction(regs, 4);
	kernel_enable_single_step(regs);
	return 0;
}

int record_step(pt_regs *regs, unsigned long)
{
	if (nr_stepped < MAX_STEPS)
		stepped[nr_stepped] = regs->pc;
	if (++nr_stepped < steps_wanted)
		regs->pstate |= DBG_SPSR_SS; // step the next one too
	else
		kernel_disable_single_step();
	return 0;
}

int not_mine(pt_regs *, unsigned long) { return 1; }

break_hook step_brk = { .node = {}, .fn = start_stepping, .imm = STEP_TEST_BRK_IMM, .mask = 0 };
step_hook step_recorder = { .node = {}, .fn = record_step };
// Registered after the recorder, so tried first: it declines, and the
// walk must go on to the next hook.
step_hook step_decliner = { .node = {}, .fn = not_mine };

} // namespace

KTEST(debug_monitors, kernel_single_step_reports_each_pc)
{
	unsigned long l1, l2, l3, l4, daif, acc = 0;

	register_kernel_break_hook(&step_brk);
	register_kernel_step_hook(&step_recorder);
	register_kernel_step_hook(&step_decliner);
	nr_stepped = 0;
	steps_wanted = 3;

	// Interrupts masked, debug exceptions unmasked for the stepped code.
	__asm__ __volatile__("mrs %0, daif" : "=r"(daif));
	__asm__ __volatile__("msr daifset, #3\n\tmsr daifclr, #8" ::: "memory");
	__asm__ __volatile__(
		"adr	%[l1], 1f\n\t"
		"adr	%[l2], 2f\n\t"
		"adr	%[l3], 3f\n\t"
		"adr	%[l4], 4f\n\t"
		"brk	#" ZORKA_STRINGIFY(STEP_TEST_BRK_IMM) "\n"
		"1:	add	%[acc], %[acc], #1\n"
		"2:	b	3f\n\t"
		"add	%[acc], %[acc], #100\n"
		"3:	add	%[acc], %[acc], #2\n"
		"4:	add	%[acc], %[acc], #4\n\t"
		"add	%[acc], %[acc], #8\n"
		: [l1] "=&r"(l1), [l2] "=&r"(l2), [l3] "=&r"(l3), [l4] "=&r"(l4), [acc] "+r"(acc)
		:
		: "memory");
	__asm__ __volatile__("msr daif, %0" : : "r"(daif) : "memory");

	unregister_kernel_step_hook(&step_decliner);
	unregister_kernel_step_hook(&step_recorder);
	unregister_kernel_break_hook(&step_brk);

	// Each step stops before the next instruction: after the add, at the
	// branch; after the branch, at its target; then one more.
	KT_EXPECT_EQ(nr_stepped, 3);
	KT_EXPECT_EQ(stepped[0], l2);
	KT_EXPECT_EQ(stepped[1], l3);
	KT_EXPECT_EQ(stepped[2], l4);
	KT_EXPECT_EQ(acc, 15ul);
	KT_EXPECT_EQ(mdscr_read() & (DBG_MDSCR_SS | MDE_KDE), 0u);
	(void)l1;
}
