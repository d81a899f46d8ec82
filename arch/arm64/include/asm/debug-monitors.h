// Self-hosted debug: the monitor enables in MDSCR_EL1, hardware
// single-step for the kernel and for user tasks, and the step hooks.
#pragma once

#include <asm/ptrace.h>
#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

struct task_struct;

constexpr u32 DBG_MDSCR_SS = 1U << 0;
constexpr u32 DBG_MDSCR_KDE = 1U << 13;
constexpr u32 DBG_MDSCR_MDE = 1U << 15;
constexpr u32 DBG_MDSCR_MASK = ~(DBG_MDSCR_KDE | DBG_MDSCR_MDE);

constexpr u64 DBG_SPSR_SS = 1UL << 21;

// Debug event classes, ESR bits 29:27 of the debug exception classes.
constexpr int DBG_ESR_EVT_HWBP = 0;
constexpr int DBG_ESR_EVT_HWSS = 1;
constexpr int DBG_ESR_EVT_HWWP = 2;
constexpr int DBG_ESR_EVT_BRK = 6;

enum dbg_active_el {
	DBG_ACTIVE_EL0 = 0,
	DBG_ACTIVE_EL1,
};

constexpr u32 AARCH32_BREAK_ARM = 0x07f001f0;
constexpr u16 AARCH32_BREAK_THUMB = 0xde01;
constexpr u16 AARCH32_BREAK_THUMB2_LO = 0xf7f0;
constexpr u16 AARCH32_BREAK_THUMB2_HI = 0xa000;

// A handler returns 0 when it handled the step, 1 when it did not.
struct step_hook {
	list_head node;
	int (*fn)(pt_regs *regs, unsigned long esr);
};

void mdscr_write(u32 mdscr);
u32 mdscr_read();

void enable_debug_monitors(dbg_active_el el);
void disable_debug_monitors(dbg_active_el el);

void kernel_enable_single_step(pt_regs *regs);
void kernel_disable_single_step();
bool kernel_active_single_step();

void user_enable_single_step(task_struct *task);
void user_disable_single_step(task_struct *task);
void user_rewind_single_step(task_struct *task);
void user_fastforward_single_step(task_struct *task);
void user_regs_reset_single_step(pt_regs *regs, task_struct *task);
void set_user_regs_spsr_ss(pt_regs *regs);
void clear_user_regs_spsr_ss(pt_regs *regs);

void register_user_step_hook(step_hook *hook);
void unregister_user_step_hook(step_hook *hook);
void register_kernel_step_hook(step_hook *hook);
void unregister_kernel_step_hook(step_hook *hook);
int call_step_hook(pt_regs *regs, unsigned long esr);

int single_step_handler(unsigned long unused, unsigned long esr, pt_regs *regs);
int aarch32_break_handler(pt_regs *regs);
u8 debug_monitors_arch();

// The global switch ("nodebugmon" clears it).
extern bool debug_enabled;

} // namespace zorka
