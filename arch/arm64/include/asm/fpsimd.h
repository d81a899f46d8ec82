// FP/SIMD register state of tasks and of kernel code that uses the unit.
//
// Lazy restore: a task's registers are saved into its descriptor when it is
// switched out, and loaded back only on the way to user space, and only when
// this CPU does not already hold exactly that state.
#pragma once

#include <asm/processor.h>
#include <zorka/types.h>

namespace zorka {

struct task_struct;

// Whose state this CPU's registers hold.
struct fpsimd_last_state_struct {
	user_fpsimd_state *st;
	void *sve_state;
	unsigned int sve_vl;
};

extern "C" void fpsimd_save_state(user_fpsimd_state *state);
extern "C" void fpsimd_load_state(const user_fpsimd_state *state);

void fpsimd_thread_switch(task_struct *next);
void fpsimd_save();
void fpsimd_bind_task_to_cpu();
void task_fpsimd_load();
void fpsimd_restore_current_state();
void fpsimd_flush_task_state(task_struct *t);
void fpsimd_preserve_current_state();
void fpsimd_save_and_flush_cpu_state();
void fpsimd_release_task(task_struct *t);
int fpsimd_cpu_dead(unsigned int cpu);
struct notifier_block;
int fpsimd_cpu_pm_notifier(notifier_block *nb, unsigned long cmd, void *v);
bool may_use_simd();
void kernel_neon_begin();
void kernel_neon_end();

} // namespace zorka
