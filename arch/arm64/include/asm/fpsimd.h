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

// ---- SVE ----
// A vector length VL is in bytes; VQ = VL / 16 counts 128-bit quadwords.
constexpr unsigned int SVE_VQ_MIN = 1;
constexpr unsigned int SVE_VQ_MAX = 512;
constexpr unsigned int SVE_VL_MIN = 16;
constexpr unsigned int SVE_VL_MAX = 8192;
constexpr unsigned int SVE_VQ_BYTES = 16;

constexpr bool sve_vl_valid(unsigned int vl)
{
	return vl % SVE_VQ_BYTES == 0 && vl >= SVE_VL_MIN && vl <= SVE_VL_MAX;
}
constexpr unsigned int sve_vq_from_vl(unsigned int vl) { return vl / SVE_VQ_BYTES; }
constexpr unsigned int sve_vl_from_vq(unsigned int vq) { return vq * SVE_VQ_BYTES; }
// Z0..Z31 of VL bytes, P0..P15 and FFR of VL/8: 546 bytes per quadword.
constexpr unsigned long sve_state_size_vq(unsigned int vq) { return 546UL * vq; }
static_assert(sve_state_size_vq(1) == 32 * 16 + 17 * 2);
// The first-fault register's offset, the address the primitives take.
constexpr unsigned long sve_ffr_offset(unsigned int vq) { return 544UL * vq; }

// FPSR and FPCR go to / come from fpsr[0] and fpsr[1].
extern "C" void sve_save_state(void *ffr, u32 *fpsr);
extern "C" void sve_load_state(const void *ffr, const u32 *fpsr, unsigned long vq_minus_1);

// VQ n is bit SVE_VQ_MAX - n, so a forward search from a wanted VQ finds
// the largest one not above it.
extern unsigned long sve_vq_supported[SVE_VQ_MAX / 64];
extern unsigned long sve_vq_partial[SVE_VQ_MAX / 64];
extern unsigned int sve_max_vl;
extern unsigned int sve_max_guest_vl;
int get_sve_default_vl();

bool system_supports_sve();
unsigned long sve_state_size(const task_struct *task);
void sve_alloc(task_struct *task);
void sve_init_vq_map();
void sve_update_vq_map();
int sve_verify_vq_map();
void sve_setup();
unsigned int find_supported_vector_length(unsigned int vl);
void kernel_neon_begin();
void kernel_neon_end();

} // namespace zorka
