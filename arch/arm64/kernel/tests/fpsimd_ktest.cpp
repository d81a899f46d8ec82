// FP/SIMD state across switches: a thread whose registers are bound to
// this CPU keeps them through switches, lazily when nothing else used the
// unit, and through the reload on its way out when kernel-mode SIMD of
// another thread clobbered them meanwhile.
#include <asm/fpsimd.h>
#include <zorka/err.h>
#include <zorka/kthread.h>
#include <zorka/ktest.h>
#include <zorka/preempt.h>
#include <zorka/sched.h>
#include <zorka/string.h>
#include <zorka/wait.h>

using namespace zorka;

namespace {

void fill(user_fpsimd_state *st, u8 seed)
{
	auto *b = (u8 *)st->vregs;
	for (size_t i = 0; i < sizeof(st->vregs); i++)
		b[i] = (u8)(seed + i * 13);
	st->fpsr = 0;
	st->fpcr = 0;
}

struct fp_pair {
	completion a_bound;
	completion b_done;
	bool clobber;
	bool b_saw_its_own;
	int a_result; // 0 ok, 1 registers lost, 2 reload flag wrong
};

// Makes `st` the live registers of the current task, as the return to user
// space leaves them.
void bind_registers(const user_fpsimd_state *st)
{
	preempt_disable();
	current->thread.uw.fpsimd_state = *st;
	fpsimd_load_state(st);
	fpsimd_bind_task_to_cpu();
	clear_tsk_thread_flag(current, THREAD_FLAG_FOREIGN_FP);
	preempt_enable();
}

int side_a(void *arg)
{
	auto *pp = (fp_pair *)arg;
	static user_fpsimd_state mine, now;
	fill(&mine, 0x11);
	bind_registers(&mine);
	complete(&pp->a_bound);
	wait_for_completion(&pp->b_done);

	// Back after switches: reloaded only when someone else used the unit.
	bool foreign = test_tsk_thread_flag(current, THREAD_FLAG_FOREIGN_FP);
	if (foreign != pp->clobber) {
		pp->a_result = 2;
		return 0;
	}
	fpsimd_restore_current_state();
	preempt_disable();
	fpsimd_save_state(&now);
	preempt_enable();
	pp->a_result = memcmp(now.vregs, mine.vregs, sizeof(mine.vregs)) ? 1 : 0;
	return 0;
}

int side_b(void *arg)
{
	auto *pp = (fp_pair *)arg;
	static user_fpsimd_state theirs, now;
	wait_for_completion(&pp->a_bound);
	if (pp->clobber) {
		fill(&theirs, 0x77);
		kernel_neon_begin();
		fpsimd_load_state(&theirs);
		fpsimd_save_state(&now);
		kernel_neon_end();
		pp->b_saw_its_own = !memcmp(now.vregs, theirs.vregs, sizeof(theirs.vregs));
	}
	yield();
	complete(&pp->b_done);
	return 0;
}

void run_pair(ktest *kt, bool clobber)
{
	static fp_pair pp;
	init_completion(&pp.a_bound);
	init_completion(&pp.b_done);
	pp.clobber = clobber;
	pp.b_saw_its_own = false;
	pp.a_result = -1;
	// Both on this CPU: the registers are handed over between the two
	// on one unit.
	task_struct *a = kthread_create(side_a, &pp, "ktest-fp-a");
	task_struct *b = kthread_create(side_b, &pp, "ktest-fp-b");
	KT_EXPECT_FALSE(IS_ERR(a));
	KT_EXPECT_FALSE(IS_ERR(b));
	kthread_bind(a, raw_smp_processor_id());
	kthread_bind(b, raw_smp_processor_id());
	wake_up_process(a);
	wake_up_process(b);
	// Stopped before it first ran, a thread would never run its function.
	while (READ_ONCE(pp.a_result) < 0)
		yield();
	KT_EXPECT_EQ(kthread_stop(a), 0);
	KT_EXPECT_EQ(kthread_stop(b), 0);
	KT_EXPECT_EQ(pp.a_result, 0);
	if (clobber)
		KT_EXPECT_TRUE(pp.b_saw_its_own);
}

} // namespace

KTEST(fpsimd, registers_survive_switches_untouched)
{
	run_pair(kt, false);
}

KTEST(fpsimd, registers_reloaded_after_kernel_simd_of_another_thread)
{
	run_pair(kt, true);
}
