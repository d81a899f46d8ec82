// Processor hints and the per-task architecture state.
#pragma once

#include <zorka/types.h>

namespace zorka {

// Spin-wait hint.
inline void cpu_relax()
{
#ifdef ZORKA_HOST
	__builtin_ia32_pause();
#else
	__asm__ __volatile__("yield" ::: "memory");
#endif
}

// The callee-saved registers of a switched-out task, stored and loaded by
// switch_cpu_context in this order.
struct cpu_context {
	unsigned long x19, x20, x21, x22, x23, x24, x25, x26, x27, x28;
	unsigned long fp;
	unsigned long sp;
	unsigned long pc;
};
static_assert(sizeof(cpu_context) == 13 * 8);

// The user-visible FP/SIMD register file, also the in-task copy.
struct user_fpsimd_state {
	__uint128_t vregs[32];
	u32 fpsr;
	u32 fpcr;
	u32 __reserved[2];
};
static_assert(sizeof(user_fpsimd_state) == 528);

struct ptrauth_key {
	unsigned long lo, hi;
};

struct ptrauth_keys_user {
	ptrauth_key apia, apib, apda, apdb, apga;
};

struct ptrauth_keys_kernel {
	ptrauth_key apia;
};

// Number meaning "no CPU holds this task's FP state".
constexpr unsigned int FPSIMD_NO_CPU = 32;

struct thread_struct {
	cpu_context cpu_context;
	// The only part user space may read or write directly.
	struct {
		unsigned long tp_value;
		unsigned long tp2_value;
		user_fpsimd_state fpsimd_state;
	} uw;
	unsigned int fpsimd_cpu;
	void *sve_state;
	unsigned int sve_vl;
	unsigned int sve_vl_onexec;
	ptrauth_keys_user keys_user;
	ptrauth_keys_kernel keys_kernel;
	u64 mte_ctrl;
	u64 sctlr_user;
};

} // namespace zorka
