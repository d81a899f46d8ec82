// The vector slots' handlers: dispatch by exception class, with the
// interrupt-mask and context bookkeeping of each level.
#include <asm/esr.h>
#include <asm/sysreg.h>
#include <asm/traps.h>
#include <zorka/bug.h>
#include <zorka/config.h>
#include <zorka/panic.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/rcupdate.h>
#include <zorka/sched.h>
#include <zorka/smp.h>

namespace zorka {

// The task each CPU's EL0 entries load into SP_EL0 (indexed by CPU until
// per-CPU areas exist).
extern "C" constinit task_struct *__entry_task[NR_CPUS] = { &init_task };

constinit void (*handle_arch_irq)(pt_regs *) = nullptr;
constinit void (*handle_arch_fiq)(pt_regs *) = nullptr;

namespace {

inline void local_daif_restore(unsigned long daif)
{
	__asm__ __volatile__("msr daif, %0" : : "r"(daif) : "memory");
}
inline void local_daif_mask() { __asm__ __volatile__("msr daifset, #0xf" ::: "memory"); }

// Interrupts come back on only if the interrupted context had them.
inline void local_daif_inherit(pt_regs *regs) { local_daif_restore(regs->pstate & DAIF_MASK); }

// An exception taken in the idle task may find RCU not watching the CPU.
void enter_from_kernel_mode(pt_regs *regs)
{
	regs->exit_rcu = false;
	if (is_idle_task(current)) {
		rcu_irq_enter();
		regs->exit_rcu = true;
	}
}

void exit_to_kernel_mode(pt_regs *regs)
{
	if (regs->exit_rcu)
		rcu_irq_exit();
}

void arm64_enter_nmi(pt_regs *regs)
{
	regs->lockdep_hardirqs = 0;
	BUG_ON((preempt_count() & NMI_MASK) == NMI_MASK);
	__preempt_count_add(NMI_OFFSET + HARDIRQ_OFFSET);
}

void arm64_exit_nmi(pt_regs *)
{
	BUG_ON(!(preempt_count() & NMI_MASK));
	__preempt_count_sub(NMI_OFFSET + HARDIRQ_OFFSET);
}

[[noreturn]] void __panic_unhandled(pt_regs *regs, const char *vector, unsigned long esr)
{
	arm64_enter_nmi(regs);
	console_verbose();
	printk(KERN_CRIT "Unhandled %s exception on CPU%d, ESR 0x%08lx -- %s\n", vector,
	       smp_processor_id(), esr, esr_get_class_string(esr));
	__show_regs(regs);
	panic("Unhandled exception");
}

void default_handle_irq(pt_regs *) { panic("IRQ taken without a root IRQ handler"); }
void default_handle_fiq(pt_regs *) { panic("FIQ taken without a root FIQ handler"); }

void do_interrupt_handler(pt_regs *regs, void (*handler)(pt_regs *))
{
	unsigned long sp = (unsigned long)__builtin_frame_address(0);
	unsigned long stack = (unsigned long)current->stack;
	unsigned int cpu = smp_processor_id();
	void *irq_stk = irq_stack_base(cpu);
	// From a task stack to this CPU's IRQ stack; a nested interrupt (or
	// one before the IRQ stacks exist) stays where it is.
	if (irq_stk && stack && sp >= stack && sp < stack + THREAD_SIZE)
		run_on_irq_stack(regs, handler, (unsigned long)irq_stk + IRQ_STACK_SIZE, irq_scs_base(cpu));
	else
		handler(regs);
}

void el1_interrupt(pt_regs *regs, void (*handler)(pt_regs *))
{
	local_daif_restore(DAIF_IRQ_FIQ);
	enter_from_kernel_mode(regs);
	// The root handler enters and leaves hard-interrupt context itself
	// (irq_enter/irq_exit in the domain entry), running softirqs on exit.
	do_interrupt_handler(regs, handler);
	// Preemption count 0 with a reschedule wanted: the whole word is 0.
	if (!preempt_word())
		preempt_schedule_irq();
	exit_to_kernel_mode(regs);
}

template <void (*routine)(pt_regs *, unsigned long, unsigned long), bool needs_far>
void el1_sync_routine(pt_regs *regs, unsigned long esr)
{
	unsigned long far = needs_far ? read_sysreg(far_el1) : 0;
	enter_from_kernel_mode(regs);
	local_daif_inherit(regs);
	routine(regs, esr, far);
	local_daif_mask();
	exit_to_kernel_mode(regs);
}

void el1_abort_fn(pt_regs *regs, unsigned long esr, unsigned long far) { do_mem_abort(far, esr, regs); }
void el1_pc_fn(pt_regs *regs, unsigned long esr, unsigned long far) { do_sp_pc_abort(far, esr, regs); }
void el1_undef_fn(pt_regs *regs, unsigned long, unsigned long) { do_undefinstr(regs); }
void el1_fpac_fn(pt_regs *regs, unsigned long esr, unsigned long) { do_ptrauth_fault(regs, esr); }

void el1_dbg(pt_regs *regs, unsigned long esr)
{
	unsigned long far = read_sysreg(far_el1);
	regs->lockdep_hardirqs = 0;
	do_debug_exception(far, esr, regs);
}

void return_to_user_work(pt_regs *regs)
{
	local_daif_mask();
	unsigned long flags = __atomic_load_n(&current->thread_info.flags, __ATOMIC_ACQUIRE);
	// Signals and resume work arrive with the process code.
	(void)flags;
	(void)regs;
}

void el0_sync_common(pt_regs *regs, unsigned long esr)
{
	unsigned long far = read_sysreg(far_el1);
	switch (esr_class(esr)) {
	case 0x24:
	case 0x20:
		local_daif_restore(DAIF_PROCCTX);
		do_mem_abort(far, esr, regs);
		break;
	case 0x26:
		local_daif_restore(DAIF_PROCCTX);
		do_sp_pc_abort(regs->sp, esr, regs);
		break;
	case 0x22:
		local_daif_restore(DAIF_PROCCTX);
		do_sp_pc_abort(far, esr, regs);
		break;
	case 0x00:
		local_daif_restore(DAIF_PROCCTX);
		do_undefinstr(regs);
		break;
	case 0x30: case 0x32: case 0x34: case 0x3c: case 0x38:
		do_debug_exception(far, esr, regs);
		local_daif_restore(DAIF_PROCCTX);
		break;
	default:
		local_daif_restore(DAIF_PROCCTX);
		bad_el0_sync(regs, 0, esr);
		break;
	}
	return_to_user_work(regs);
}

} // namespace

int set_handle_irq(void (*handle_irq)(pt_regs *))
{
	if (handle_arch_irq)
		return -16;
	handle_arch_irq = handle_irq;
	pr_info("Root IRQ handler: %ps\n", (void *)handle_irq);
	return 0;
}

int set_handle_fiq(void (*handle_fiq)(pt_regs *))
{
	if (handle_arch_fiq)
		return -16;
	handle_arch_fiq = handle_fiq;
	pr_info("Root FIQ handler: %ps\n", (void *)handle_fiq);
	return 0;
}

extern "C" {

void el1t_64_sync_handler(pt_regs *regs) { __panic_unhandled(regs, "64-bit el1t sync", read_sysreg(esr_el1)); }
void el1t_64_irq_handler(pt_regs *regs) { __panic_unhandled(regs, "64-bit el1t irq", read_sysreg(esr_el1)); }
void el1t_64_fiq_handler(pt_regs *regs) { __panic_unhandled(regs, "64-bit el1t fiq", read_sysreg(esr_el1)); }
void el1t_64_error_handler(pt_regs *regs) { __panic_unhandled(regs, "64-bit el1t error", read_sysreg(esr_el1)); }

void el1h_64_sync_handler(pt_regs *regs)
{
	unsigned long esr = read_sysreg(esr_el1);

	switch (esr_class(esr)) {
	case ESR_ELx_EC_DABT_CUR:
	case ESR_ELx_EC_IABT_CUR:
		el1_sync_routine<el1_abort_fn, true>(regs, esr);
		break;
	case ESR_ELx_EC_PC_ALIGN:
		el1_sync_routine<el1_pc_fn, true>(regs, esr);
		break;
	case ESR_ELx_EC_UNKNOWN:
	case ESR_ELx_EC_SYS64:
		el1_sync_routine<el1_undef_fn, false>(regs, esr);
		break;
	case ESR_ELx_EC_BREAKPT_CUR:
	case ESR_ELx_EC_SOFTSTP_CUR:
	case ESR_ELx_EC_WATCHPT_CUR:
	case ESR_ELx_EC_BRK64:
		el1_dbg(regs, esr);
		break;
	case ESR_ELx_EC_FPAC:
		el1_sync_routine<el1_fpac_fn, false>(regs, esr);
		break;
	default:
		__panic_unhandled(regs, "64-bit el1h sync", esr);
	}
}

void el1h_64_irq_handler(pt_regs *regs)
{
	el1_interrupt(regs, handle_arch_irq ? handle_arch_irq : default_handle_irq);
}
void el1h_64_fiq_handler(pt_regs *regs)
{
	el1_interrupt(regs, handle_arch_fiq ? handle_arch_fiq : default_handle_fiq);
}

void el1h_64_error_handler(pt_regs *regs)
{
	unsigned long esr = read_sysreg(esr_el1);
	local_daif_restore(DAIF_ERRCTX);
	arm64_enter_nmi(regs);
	do_serror(regs, esr);
	arm64_exit_nmi(regs);
}

// No user programs run yet: the EL0 paths are the minimum the classes need.
void el0t_64_sync_handler(pt_regs *regs) { el0_sync_common(regs, read_sysreg(esr_el1)); }
void el0t_32_sync_handler(pt_regs *regs) { el0_sync_common(regs, read_sysreg(esr_el1)); }

void el0t_64_irq_handler(pt_regs *regs)
{
	local_daif_restore(DAIF_IRQ_FIQ);
	do_interrupt_handler(regs, handle_arch_irq ? handle_arch_irq : default_handle_irq);
	return_to_user_work(regs);
}
void el0t_32_irq_handler(pt_regs *regs) { el0t_64_irq_handler(regs); }
void el0t_64_fiq_handler(pt_regs *regs)
{
	local_daif_restore(DAIF_IRQ_FIQ);
	do_interrupt_handler(regs, handle_arch_fiq ? handle_arch_fiq : default_handle_fiq);
	return_to_user_work(regs);
}
void el0t_32_fiq_handler(pt_regs *regs) { el0t_64_fiq_handler(regs); }

void el0t_64_error_handler(pt_regs *regs)
{
	unsigned long esr = read_sysreg(esr_el1);
	local_daif_restore(DAIF_ERRCTX);
	arm64_enter_nmi(regs);
	do_serror(regs, esr);
	arm64_exit_nmi(regs);
	local_daif_restore(DAIF_PROCCTX);
	return_to_user_work(regs);
}
void el0t_32_error_handler(pt_regs *regs) { el0t_64_error_handler(regs); }

void exit_to_user_mode_prepare(pt_regs *regs) { return_to_user_work(regs); }

void handle_bad_stack(pt_regs *regs)
{
	unsigned long esr = read_sysreg(esr_el1);
	unsigned long far = read_sysreg(far_el1);
	arm64_enter_nmi(regs);
	panic_bad_stack(regs, esr, far);
}

} // extern "C"

} // namespace zorka
