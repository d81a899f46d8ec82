// FP/SIMD state across switches: a thread whose registers are bound to
// this CPU keeps them through switches, lazily when nothing else used the
// unit, and through the reload on its way out when kernel-mode SIMD of
// another thread clobbered them meanwhile.
#include <asm/cpufeature.h>
#include <asm/fpsimd.h>
#include <asm/sysreg.h>
#include <zorka/bitops.h>
#include <zorka/completion.h>
#include <zorka/cpu_pm.h>
#include <zorka/timer.h>
#include <zorka/slab.h>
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

void side_a_run(void *arg)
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
		return;
	}
	fpsimd_restore_current_state();
	preempt_disable();
	fpsimd_save_state(&now);
	preempt_enable();
	pp->a_result = memcmp(now.vregs, mine.vregs, sizeof(mine.vregs)) ? 1 : 0;
}

void side_b_run(void *arg)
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
}

// Thread entries: the case stops the sides once it has their results.
template <void (*Run)(void *)>
int thread_side(void *arg)
{
	Run(arg);
	ktest_wait_for_stop();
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
	task_struct *a = kthread_create(thread_side<side_a_run>, &pp, "ktest-fp-a");
	task_struct *b = kthread_create(thread_side<side_b_run>, &pp, "ktest-fp-b");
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

// ---- SVE ----

namespace {

void set_vq(unsigned int vq)
{
	u64 zcr = __read_sysreg_by_encoding(SYS_ZCR_EL1);
	__write_sysreg_by_encoding(SYS_ZCR_EL1, (zcr & ~(u64)ZCR_ELx_LEN_MASK) | (vq - 1));
}

bool vq_in_map(unsigned int vq) { return test_bit(SVE_VQ_MAX - vq, sve_vq_supported); }

} // namespace

KTEST(fpsimd, sve_lengths_match_what_the_cpu_grants)
{
	if (!system_supports_sve()) {
		KT_FAIL("no SVE: run on -cpu max");
		return;
	}
	KT_EXPECT_TRUE(sve_vl_valid(sve_max_vl));
	KT_EXPECT_TRUE(vq_in_map(1));
	KT_EXPECT_EQ(find_supported_vector_length(SVE_VL_MAX), sve_max_vl);
	KT_EXPECT_EQ(find_supported_vector_length(sve_max_vl), sve_max_vl);
	KT_EXPECT_EQ((unsigned int)get_sve_default_vl(), find_supported_vector_length(64));
	KT_EXPECT_LE(get_sve_default_vl(), 64);

	// Asking for VQ gets the largest supported one not above it: the map
	// must hold exactly that one and none in between.
	preempt_disable();
	for (unsigned int vq = 1; vq <= sve_vq_from_vl(sve_max_vl); vq++) {
		set_vq(vq);
		unsigned int got = sve_vq_from_vl(sve_get_vl());
		KT_EXPECT_TRUE(vq_in_map(got));
		for (unsigned int skipped = got + 1; skipped <= vq; skipped++)
			KT_EXPECT_FALSE(vq_in_map(skipped));
		KT_EXPECT_EQ(find_supported_vector_length(sve_vl_from_vq(vq)), sve_vl_from_vq(got));
	}
	set_vq(SVE_VQ_MAX);
	preempt_enable();
}

namespace {

struct sve_pair {
	completion a_bound;
	completion b_done;
	completion a_done;
	u8 *expected;
	unsigned int vl;
	int a_result; // 0 ok, 1 registers lost, 2 reload flag wrong, 3 no memory
};

// A task in SVE form: its registers hold a pattern at the maximum length.
// Another thread on the same CPU then uses the unit; on the way back the
// pattern must come back from what the switch saved.
void sve_side_a_run(void *arg)
{
	auto *pp = (sve_pair *)arg;
	thread_struct *t = &current->thread;
	unsigned int vq = sve_vq_from_vl(pp->vl);
	t->sve_vl = pp->vl;
	sve_alloc(current);
	u8 *now = (u8 *)kzalloc(sve_state_size_vq(vq), GFP_KERNEL);
	if (!t->sve_state || !now) {
		pp->a_result = 3;
		complete(&pp->a_bound);
		complete(&pp->a_done);
		kfree(now);
		return;
	}
	memcpy(t->sve_state, pp->expected, sve_state_size_vq(vq));

	preempt_disable();
	set_tsk_thread_flag(current, THREAD_FLAG_SVE);
	task_fpsimd_load();
	fpsimd_bind_task_to_cpu();
	clear_tsk_thread_flag(current, THREAD_FLAG_FOREIGN_FP);
	// Only the switch's save can bring the pattern back now.
	memset(t->sve_state, 0, sve_state_size_vq(vq));
	preempt_enable();
	complete(&pp->a_bound);
	wait_for_completion(&pp->b_done);

	if (!test_tsk_thread_flag(current, THREAD_FLAG_FOREIGN_FP)) {
		pp->a_result = 2;
	} else {
		fpsimd_restore_current_state();
		u32 fpsr[2];
		preempt_disable();
		sve_save_state(now + sve_ffr_offset(vq), fpsr);
		preempt_enable();
		pp->a_result = memcmp(now, pp->expected, sve_state_size_vq(vq)) ? 1 : 0;
	}
	// Back to the 128-bit form before the task goes away.
	preempt_disable();
	clear_tsk_thread_flag(current, THREAD_FLAG_SVE);
	fpsimd_flush_task_state(current);
	preempt_enable();
	kfree(now);
	complete(&pp->a_done);
}

void sve_side_b_run(void *arg)
{
	auto *pp = (sve_pair *)arg;
	unsigned int vq = sve_vq_from_vl(pp->vl);
	wait_for_completion(&pp->a_bound);
	u8 *junk = (u8 *)kmalloc(sve_state_size_vq(vq), GFP_KERNEL);
	if (junk) {
		memset(junk, 0x5a, sve_state_size_vq(vq));
		u32 fpsr[2] = {0, 0};
		kernel_neon_begin();
		sve_load_state(junk + sve_ffr_offset(vq), fpsr, vq - 1);
		kernel_neon_end();
		kfree(junk);
	}
	complete(&pp->b_done);
}

} // namespace

KTEST(fpsimd, sve_registers_survive_a_switch_and_kernel_simd)
{
	if (!system_supports_sve()) {
		KT_FAIL("no SVE: run on -cpu max");
		return;
	}
	static sve_pair pp;
	pp.vl = sve_max_vl;
	unsigned int vq = sve_vq_from_vl(pp.vl);
	pp.expected = (u8 *)kmalloc(sve_state_size_vq(vq), GFP_KERNEL);
	if (!pp.expected) {
		KT_FAIL("no memory");
		return;
	}
	for (unsigned long i = 0; i < sve_state_size_vq(vq); i++)
		pp.expected[i] = (u8)(i * 7 + 3);
	// The first-fault register is restored as a whole; keep it all ones.
	memset(pp.expected + sve_ffr_offset(vq), 0xff, vq * 2);
	init_completion(&pp.a_bound);
	init_completion(&pp.b_done);
	init_completion(&pp.a_done);
	pp.a_result = -1;

	task_struct *a = kthread_create(thread_side<sve_side_a_run>, &pp, "ktest-sve-a");
	task_struct *b = kthread_create(thread_side<sve_side_b_run>, &pp, "ktest-sve-b");
	if (IS_ERR(a) || IS_ERR(b)) {
		KT_FAIL("no threads");
		return;
	}
	// One CPU: the registers A left must be the ones B clobbers.
	unsigned int cpu = raw_smp_processor_id();
	kthread_bind(a, cpu);
	kthread_bind(b, cpu);
	wake_up_process(a);
	wake_up_process(b);
	// Both must have run before they are told to stop.
	wait_for_completion(&pp.a_done);
	KT_EXPECT_EQ(kthread_stop(a), 0);
	KT_EXPECT_EQ(kthread_stop(b), 0);
	KT_EXPECT_EQ(pp.a_result, 0);
	kfree(pp.expected);
}

// A CPU-level low-power entry saves the live FP/SIMD state through the
// notifier chain (the interrupt controller and timer save theirs on the same
// chain); after the exit the registers come back lazily and the CPU still
// takes timer interrupts.
KTEST(fpsimd, cpu_pm_enter_saves_live_state)
{
	static user_fpsimd_state mine, junk, now;
	fill(&mine, 0x21);
	fill(&junk, 0x99);
	unsigned long flags;
	// No switch may save the state meanwhile: only the notifier can.
	local_irq_save(flags);
	fpsimd_load_state(&mine);
	fpsimd_bind_task_to_cpu();
	clear_tsk_thread_flag(current, THREAD_FLAG_FOREIGN_FP);
	memset(&current->thread.uw.fpsimd_state, 0, sizeof(mine));
	int ret = cpu_pm_enter();
	// What the low-power state would lose.
	fpsimd_load_state(&junk);
	int ret_exit = cpu_pm_exit();
	local_irq_restore(flags);
	KT_EXPECT_EQ(ret, 0);
	KT_EXPECT_EQ(ret_exit, 0);

	KT_EXPECT_TRUE(test_tsk_thread_flag(current, THREAD_FLAG_FOREIGN_FP));
	KT_EXPECT_EQ(memcmp(current->thread.uw.fpsimd_state.vregs, mine.vregs, sizeof(mine.vregs)), 0);
	fpsimd_restore_current_state();
	preempt_disable();
	fpsimd_save_state(&now);
	preempt_enable();
	KT_EXPECT_EQ(memcmp(now.vregs, mine.vregs, sizeof(mine.vregs)), 0);

	unsigned long j = jiffies;
	msleep(20);
	KT_EXPECT_TRUE(time_after(jiffies, j));
}
