// The exception frame saved by every kernel entry.
#pragma once

#include <zorka/types.h>

namespace zorka {

constexpr u64 PSR_MODE_EL0t = 0x0;
constexpr u64 PSR_MODE_MASK = 0xf;
constexpr u64 PSR_MODE32_BIT = 0x10;
constexpr u64 PSR_BTYPE_MASK = 0xc00;
constexpr u64 PSR_I_BIT = 0x80;
constexpr u64 PSR_PAN_BIT = 1UL << 22;
constexpr u64 DAIF_MASK = 0x3c0;
constexpr u64 DAIF_PROCCTX = 0x0;
constexpr u64 DAIF_IRQ_FIQ = 0xc0;
constexpr u64 DAIF_ERRCTX = 0x1c0;

// What ptrace and signal frames see: the first 272 bytes of pt_regs.
struct user_pt_regs {
	u64 regs[31];
	u64 sp;
	u64 pc;
	u64 pstate;
};
static_assert(sizeof(user_pt_regs) == 272);

struct alignas(16) pt_regs {
	union {
		user_pt_regs user_regs;
		struct {
			u64 regs[31];
			u64 sp;
			u64 pc;
			u64 pstate;
		};
	};
	u64 orig_x0;
	s32 syscallno;
	u32 unused2;
	u64 sdei_ttbr1;
	u64 pmr_save;
	u64 stackframe[2];
	u64 lockdep_hardirqs;
	u64 exit_rcu;
};
static_assert(sizeof(pt_regs) == 336);
static_assert(__builtin_offsetof(pt_regs, sp) == 248);
static_assert(__builtin_offsetof(pt_regs, pc) == 256);
static_assert(__builtin_offsetof(pt_regs, pstate) == 264);
static_assert(__builtin_offsetof(pt_regs, orig_x0) == 272);
static_assert(__builtin_offsetof(pt_regs, syscallno) == 280);
static_assert(__builtin_offsetof(pt_regs, sdei_ttbr1) == 288);
static_assert(__builtin_offsetof(pt_regs, pmr_save) == 296);
static_assert(__builtin_offsetof(pt_regs, stackframe) == 304);
static_assert(__builtin_offsetof(pt_regs, lockdep_hardirqs) == 320);
static_assert(__builtin_offsetof(pt_regs, exit_rcu) == 328);

inline bool user_mode(const pt_regs *regs) { return (regs->pstate & PSR_MODE_MASK) == PSR_MODE_EL0t; }
inline bool compat_user_mode(const pt_regs *regs)
{
	return user_mode(regs) && (regs->pstate & PSR_MODE32_BIT);
}
inline bool interrupts_enabled(const pt_regs *regs) { return !(regs->pstate & PSR_I_BIT); }
inline unsigned long instruction_pointer(const pt_regs *regs) { return regs->pc; }
inline unsigned long frame_pointer(const pt_regs *regs) { return regs->regs[29]; }

} // namespace zorka
