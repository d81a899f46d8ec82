// FP/SIMD register state: lazy save on switch, load on return to user
// space, and the kernel's own use of the unit. SVE state arrives with
// user tasks that use it; until then every task's state is the 128-bit form.
#include <asm/cpufeature.h>
#include <asm/fpsimd.h>
#include <zorka/bug.h>
#include <zorka/cpu_pm.h>
#include <zorka/cpuhotplug.h>
#include <zorka/init.h>
#include <zorka/percpu-defs.h>
#include <zorka/preempt.h>
#include <zorka/sched.h>
#include <zorka/printk.h>
#include <zorka/smp.h>

namespace zorka {

DEFINE_PER_CPU(fpsimd_last_state_struct, fpsimd_loaded_state);
DEFINE_PER_CPU(bool, fpsimd_context_busy);

namespace {

void __get_cpu_fpsimd_context()
{
	bool busy = __atomic_exchange_n(this_cpu_ptr(&fpsimd_context_busy), true, __ATOMIC_RELAXED);
	WARN_ON(busy);
}

void __put_cpu_fpsimd_context()
{
	bool busy = __atomic_exchange_n(this_cpu_ptr(&fpsimd_context_busy), false, __ATOMIC_RELAXED);
	WARN_ON(!busy);
}

// Bottom halves stay off while the context is owned (no soft interrupt
// may use the unit meanwhile).
void get_cpu_fpsimd_context()
{
	preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
	barrier();
	__get_cpu_fpsimd_context();
}

void put_cpu_fpsimd_context()
{
	__put_cpu_fpsimd_context();
	barrier();
	preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
}

} // namespace

void fpsimd_save()
{
	fpsimd_last_state_struct *last = this_cpu_ptr(&fpsimd_loaded_state);
	if (test_tsk_thread_flag(current, THREAD_FLAG_FOREIGN_FP))
		return;
	if (last->st)
		fpsimd_save_state(last->st);
}

void fpsimd_bind_task_to_cpu()
{
	fpsimd_last_state_struct *last = this_cpu_ptr(&fpsimd_loaded_state);
	last->st = &current->thread.uw.fpsimd_state;
	last->sve_state = current->thread.sve_state;
	last->sve_vl = current->thread.sve_vl;
	current->thread.fpsimd_cpu = smp_processor_id();
}

void task_fpsimd_load()
{
	fpsimd_load_state(&current->thread.uw.fpsimd_state);
}

void fpsimd_thread_switch(task_struct *next)
{
	__get_cpu_fpsimd_context();
	fpsimd_save();
	// The registers hold next's state only if next was the last task bound
	// here and nothing has run on the unit since.
	bool wrong_task = this_cpu_ptr(&fpsimd_loaded_state)->st != &next->thread.uw.fpsimd_state;
	bool wrong_cpu = next->thread.fpsimd_cpu != smp_processor_id();
	if (wrong_task || wrong_cpu)
		set_tsk_thread_flag(next, THREAD_FLAG_FOREIGN_FP);
	else
		clear_tsk_thread_flag(next, THREAD_FLAG_FOREIGN_FP);
	__put_cpu_fpsimd_context();
}

void fpsimd_restore_current_state()
{
	get_cpu_fpsimd_context();
	if (test_and_clear_tsk_thread_flag(current, THREAD_FLAG_FOREIGN_FP)) {
		task_fpsimd_load();
		fpsimd_bind_task_to_cpu();
	}
	put_cpu_fpsimd_context();
}

void fpsimd_flush_task_state(task_struct *t)
{
	t->thread.fpsimd_cpu = FPSIMD_NO_CPU;
	set_tsk_thread_flag(t, THREAD_FLAG_FOREIGN_FP);
	barrier();
}

void fpsimd_preserve_current_state()
{
	get_cpu_fpsimd_context();
	fpsimd_save();
	put_cpu_fpsimd_context();
}

void fpsimd_save_and_flush_cpu_state()
{
	unsigned long flags;
	local_irq_save(flags);
	__get_cpu_fpsimd_context();
	fpsimd_save();
	this_cpu_ptr(&fpsimd_loaded_state)->st = nullptr;
	set_tsk_thread_flag(current, THREAD_FLAG_FOREIGN_FP);
	__put_cpu_fpsimd_context();
	local_irq_restore(flags);
}

void fpsimd_release_task(task_struct *t)
{
	t->thread.sve_state = nullptr;
}

bool may_use_simd()
{
	preempt_disable();
	bool busy = __atomic_load_n(this_cpu_ptr(&fpsimd_context_busy), __ATOMIC_RELAXED);
	preempt_enable_no_resched();
	return !(preempt_count() & (HARDIRQ_MASK | NMI_MASK)) && !irqs_disabled() && !busy;
}

void kernel_neon_begin()
{
	BUG_ON(!may_use_simd());
	get_cpu_fpsimd_context();
	// The interrupted task's registers go to its descriptor first.
	fpsimd_save();
	this_cpu_ptr(&fpsimd_loaded_state)->st = nullptr;
	set_tsk_thread_flag(current, THREAD_FLAG_FOREIGN_FP);
}

void kernel_neon_end()
{
	put_cpu_fpsimd_context();
}

// The dead CPU's registers are gone: nobody's state is live there.
int fpsimd_cpu_dead(unsigned int cpu)
{
	per_cpu_ptr(&fpsimd_loaded_state, cpu)->st = nullptr;
	return 0;
}

// A CPU about to lose its registers saves the live state; the lazy reload
// on the way out to user space restores it after.
int fpsimd_cpu_pm_notifier(notifier_block *, unsigned long cmd, void *)
{
	switch (cmd) {
	case CPU_PM_ENTER:
		fpsimd_save_and_flush_cpu_state();
		return NOTIFY_OK;
	case CPU_PM_EXIT:
		return NOTIFY_OK;
	default:
		return NOTIFY_DONE;
	}
}

namespace {
constinit notifier_block fpsimd_cpu_pm_notifier_block = {fpsimd_cpu_pm_notifier, nullptr, 0};
} // namespace

extern "C" int fpsimd_init()
{
	if (!cpus_have_cap(ARM64_HAS_NO_FPSIMD)) {
		cpu_pm_register_notifier(&fpsimd_cpu_pm_notifier_block);
		cpuhp_setup_state_nocalls(CPUHP_ARM64_FPSIMD_DEAD, "arm64/fpsimd:dead", nullptr,
					  fpsimd_cpu_dead);
	} else {
		pr_notice("Floating-point is not implemented\n");
	}
	return 0;
}
core_initcall(fpsimd_init);

} // namespace zorka
