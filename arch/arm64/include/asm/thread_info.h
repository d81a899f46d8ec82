// Low-level thread state: the first member of every task, reached through
// SP_EL0 by the entry code.
#pragma once

#include <asm/boot.h>
#include <zorka/types.h>

namespace zorka {

constexpr unsigned THREAD_FLAG_SIGNAL = 0;
constexpr unsigned THREAD_FLAG_RESCHED = 1;
constexpr unsigned THREAD_FLAG_RESUME_WORK = 2;
constexpr unsigned THREAD_FLAG_FOREIGN_FP = 3;
constexpr unsigned THREAD_FLAG_UPROBE = 4;
constexpr unsigned THREAD_FLAG_MTE_ASYNC = 5;
constexpr unsigned THREAD_FLAG_SIGNAL_NOTIFY = 6;
constexpr unsigned THREAD_FLAG_TRACE = 8;
constexpr unsigned THREAD_FLAG_AUDIT = 9;
constexpr unsigned THREAD_FLAG_TRACEPOINT = 10;
constexpr unsigned THREAD_FLAG_SECCOMP = 11;
constexpr unsigned THREAD_FLAG_EMU = 12;
constexpr unsigned THREAD_FLAG_RESTORE_MASK = 20;
constexpr unsigned THREAD_FLAG_STEP = 21;
constexpr unsigned THREAD_FLAG_AARCH32 = 22;
constexpr unsigned THREAD_FLAG_SVE = 23;
constexpr unsigned THREAD_FLAG_SVE_VL_INHERIT = 24;
constexpr unsigned THREAD_FLAG_SSBD = 25;
constexpr unsigned THREAD_FLAG_TAGGED_ADDR = 26;
constexpr unsigned long THREAD_RETURN_WORK_MASK = 0x7f;
constexpr unsigned long THREAD_SYSCALL_WORK_MASK = 0x1f00;

// Kernel stacks are 16 KiB aligned to 32 KiB: bit 14 of a valid stack
// pointer is clear, which is what the vector prologue tests.
static_assert(THREAD_SIZE == 16384 && THREAD_ALIGN == 2 * THREAD_SIZE);
static_assert(THREAD_SIZE == 1 << THREAD_SHIFT);
constexpr unsigned long OVERFLOW_STACK_SIZE = 4096;
constexpr unsigned long IRQ_STACK_SIZE = THREAD_SIZE;
constexpr unsigned long SCS_SIZE = 1024;

// A new task: preemption count 0, no reschedule wanted.
constexpr u64 INIT_PREEMPT_COUNT = 1UL << 32;

struct thread_info {
	unsigned long flags;
	u64 ttbr0;
	// The preemption count (low half) and a word that is non-zero while
	// no reschedule is wanted (high half): read as one, the pair is zero
	// exactly when preemption is allowed and wanted.
	union {
		u64 preempt_count;
		struct {
			u32 count;
			u32 need_resched;
		} preempt;
	};
	void *scs_base;
	void *scs_sp;
};
static_assert(__builtin_offsetof(thread_info, preempt_count) == 16);

} // namespace zorka
