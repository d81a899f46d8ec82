// Trap handling: hooks, die, fault entry points and the exception handlers'
// services.
#pragma once

#include <asm/ptrace.h>
#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

struct break_hook {
	list_head node;
	int (*fn)(pt_regs *regs, unsigned long esr);
	u16 imm;
	u16 mask;
};

void register_kernel_break_hook(break_hook *hook);
void unregister_kernel_break_hook(break_hook *hook);
void register_user_break_hook(break_hook *hook);
void unregister_user_break_hook(break_hook *hook);
int call_break_hook(pt_regs *regs, unsigned long esr);
int brk_handler(unsigned long unused, unsigned long esr, pt_regs *regs);
int early_brk64(unsigned long addr, unsigned long esr, pt_regs *regs);
void debug_traps_init();
void hook_debug_fault_code(int nr, int (*fn)(unsigned long, unsigned long, pt_regs *), int sig,
			   int code, const char *name);

void die(const char *str, pt_regs *regs, long err);
void arm64_notify_die(const char *str, pt_regs *regs, int signo, int sicode, unsigned long far,
		      unsigned long err);
void arm64_force_sig_fault(int signo, int code, unsigned long far, const char *str);
void arm64_skip_faulting_instruction(pt_regs *regs, unsigned long size);
void do_undefinstr(pt_regs *regs);
void do_serror(pt_regs *regs, unsigned long esr);
[[noreturn]] void arm64_serror_panic(pt_regs *regs, unsigned long esr);
[[noreturn]] void panic_bad_stack(pt_regs *regs, unsigned long esr, unsigned long far);
void do_ptrauth_fault(pt_regs *regs, unsigned long esr);
void bad_el0_sync(pt_regs *regs, int reason, unsigned long esr);
void trap_init();

void do_mem_abort(unsigned long far, unsigned long esr, pt_regs *regs);
void do_sp_pc_abort(unsigned long addr, unsigned long esr, pt_regs *regs);
void do_debug_exception(unsigned long addr_if_watchpoint, unsigned long esr, pt_regs *regs);
int fixup_exception(pt_regs *regs);

void __show_regs(pt_regs *regs);
void show_regs(pt_regs *regs);
void dump_backtrace(pt_regs *regs, struct task_struct *tsk, const char *loglvl);

// The root interrupt handlers (none until an interrupt controller registers).
extern void (*handle_arch_irq)(pt_regs *regs);
extern void (*handle_arch_fiq)(pt_regs *regs);
int set_handle_irq(void (*handle_irq)(pt_regs *));
int set_handle_fiq(void (*handle_fiq)(pt_regs *));

extern "C" void run_on_irq_stack(pt_regs *regs, void (*handler)(pt_regs *), unsigned long stack_top,
				 void *scs);
extern "C" u8 overflow_stack[];
// Each CPU's IRQ stack is the first IRQ_STACK_SIZE bytes of its
// THREAD_ALIGN slot here, its IRQ shadow call stack SCS_SIZE bytes.
extern "C" u8 irq_stack[];
extern "C" u8 irq_shadow_call_stack[];

// Set by init_IRQ for every possible CPU: the base of its IRQ stack and its
// IRQ shadow call stack (none before, and interrupts stay masked until).
void *irq_stack_base(unsigned int cpu);
void *irq_scs_base(unsigned int cpu);
// Installs the root interrupt controller: IRQ stacks first, then the
// device-tree probe.
void init_IRQ();

} // namespace zorka
