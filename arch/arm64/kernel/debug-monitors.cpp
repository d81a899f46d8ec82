// Debug monitors: the shared MDSCR_EL1 enables, hardware single-step for
// the kernel and for user tasks, the step and BRK hook lists and their
// exception handlers, and the OS lock of each CPU.
#include <asm/cpufeature.h>
#include <asm/debug-monitors.h>
#include <asm/esr.h>
#include <asm/irqflags.h>
#include <asm/sysreg.h>
#include <asm/thread_info.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <zorka/bug.h>
#include <zorka/cpuhotplug.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/list.h>
#include <zorka/percpu.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/rculist.h>
#include <zorka/rcupdate.h>
#include <zorka/sched.h>
#include <zorka/spinlock.h>
#include <zorka/uaccess.h>

namespace zorka {

namespace {

constexpr int SIGTRAP = 5;
constexpr int TRAP_BRKPT = 1;
constexpr int TRAP_TRACE = 2;
constexpr u64 PSR_T_BIT = 0x20;

DEFINE_PER_CPU(int, monitor_enable_count);
DEFINE_PER_CPU(int, kernel_debug_enable_count);

bool preemptible_now() { return !preempt_count() && !arch_irqs_disabled(); }

pt_regs *task_user_regs(task_struct *task)
{
	return (pt_regs *)((unsigned long)task->stack + THREAD_SIZE - sizeof(pt_regs));
}

bool task_stepping(task_struct *task)
{
	return __atomic_load_n(&task->thread_info.flags, __ATOMIC_RELAXED) & (1UL << THREAD_FLAG_STEP);
}

} // namespace

constinit bool debug_enabled = true;

namespace {

int nodebugmon_setup(char *)
{
	debug_enabled = false;
	return 1;
}
__setup("nodebugmon", nodebugmon_setup);

} // namespace

u8 debug_monitors_arch()
{
	return read_sanitised_ftr_reg(SYS_ID_AA64DFR0_EL1) & 0xf;
}

void mdscr_write(u32 mdscr)
{
	unsigned long flags = arch_local_irq_save();
	__asm__ __volatile__("msr daifset, #0xf" ::: "memory");
	write_sysreg((u64)mdscr, mdscr_el1);
	__asm__ __volatile__("msr daif, %0" : : "r"(flags) : "memory");
}

u32 mdscr_read()
{
	return (u32)read_sysreg(mdscr_el1);
}

// The counts move whatever the switch says; the register only changes
// while it is on.
void enable_debug_monitors(dbg_active_el el)
{
	u32 enable = 0;

	WARN_ON(preemptible_now());
	this_cpu_add(monitor_enable_count, 1);
	if (this_cpu_read(monitor_enable_count) == 1)
		enable = DBG_MDSCR_MDE;
	if (el == DBG_ACTIVE_EL1) {
		this_cpu_add(kernel_debug_enable_count, 1);
		if (this_cpu_read(kernel_debug_enable_count) == 1)
			enable |= DBG_MDSCR_KDE;
	}
	if (enable && debug_enabled)
		mdscr_write(mdscr_read() | enable);
}

void disable_debug_monitors(dbg_active_el el)
{
	u32 disable = 0;

	WARN_ON(preemptible_now());
	this_cpu_sub(monitor_enable_count, 1);
	if (this_cpu_read(monitor_enable_count) == 0)
		disable = DBG_MDSCR_MDE;
	if (el == DBG_ACTIVE_EL1) {
		this_cpu_sub(kernel_debug_enable_count, 1);
		if (this_cpu_read(kernel_debug_enable_count) == 0)
			disable |= DBG_MDSCR_KDE;
	}
	if (disable && debug_enabled)
		mdscr_write(mdscr_read() & ~disable);
}

void kernel_enable_single_step(pt_regs *regs)
{
	WARN_ON(!arch_irqs_disabled());
	regs->pstate |= DBG_SPSR_SS;
	mdscr_write(mdscr_read() | DBG_MDSCR_SS);
	enable_debug_monitors(DBG_ACTIVE_EL1);
}

void kernel_disable_single_step()
{
	WARN_ON(!arch_irqs_disabled());
	mdscr_write(mdscr_read() & ~DBG_MDSCR_SS);
	disable_debug_monitors(DBG_ACTIVE_EL1);
}

bool kernel_active_single_step()
{
	WARN_ON(!arch_irqs_disabled());
	return mdscr_read() & DBG_MDSCR_SS;
}

void set_user_regs_spsr_ss(pt_regs *regs) { regs->pstate |= DBG_SPSR_SS; }
void clear_user_regs_spsr_ss(pt_regs *regs) { regs->pstate &= ~DBG_SPSR_SS; }

void user_enable_single_step(task_struct *task)
{
	unsigned long old = __atomic_fetch_or(&task->thread_info.flags, 1UL << THREAD_FLAG_STEP,
					      __ATOMIC_RELAXED);
	if (!(old & (1UL << THREAD_FLAG_STEP)))
		set_user_regs_spsr_ss(task_user_regs(task));
}

void user_disable_single_step(task_struct *task)
{
	__atomic_fetch_and(&task->thread_info.flags, ~(1UL << THREAD_FLAG_STEP), __ATOMIC_RELAXED);
}

// After a signal or a restarted system call: step the same instruction again.
void user_rewind_single_step(task_struct *task)
{
	if (task_stepping(task))
		set_user_regs_spsr_ss(task_user_regs(task));
}

// After an emulated instruction: the step comes after it.
void user_fastforward_single_step(task_struct *task)
{
	if (task_stepping(task))
		clear_user_regs_spsr_ss(task_user_regs(task));
}

void user_regs_reset_single_step(pt_regs *regs, task_struct *task)
{
	if (task_stepping(task))
		set_user_regs_spsr_ss(regs);
	else
		clear_user_regs_spsr_ss(regs);
}

// Hook lists: written under one lock, read from exception context.
namespace {

DEFINE_SPINLOCK(debug_hook_lock);
list_head user_break_hook = LIST_HEAD_INIT(user_break_hook);
list_head kernel_break_hook = LIST_HEAD_INIT(kernel_break_hook);
list_head user_step_hook = LIST_HEAD_INIT(user_step_hook);
list_head kernel_step_hook = LIST_HEAD_INIT(kernel_step_hook);

void register_debug_hook(list_head *node, list_head *list)
{
	spin_lock(&debug_hook_lock);
	list_add_rcu(node, list);
	spin_unlock(&debug_hook_lock);
}

void unregister_debug_hook(list_head *node)
{
	spin_lock(&debug_hook_lock);
	list_del_rcu(node);
	spin_unlock(&debug_hook_lock);
	// The caller may free the hook once no handler can be walking past it.
	synchronize_rcu();
}

void send_user_sigtrap(int si_code)
{
	pt_regs *regs = task_user_regs(current);

	if (WARN_ON(!user_mode(regs)))
		return;
	if (interrupts_enabled(regs))
		__asm__ __volatile__("msr daifclr, #3" ::: "memory");
	arm64_force_sig_fault(SIGTRAP, si_code, regs->pc, "User debug trap");
}

} // namespace

void register_user_break_hook(break_hook *hook) { register_debug_hook(&hook->node, &user_break_hook); }
void unregister_user_break_hook(break_hook *hook) { unregister_debug_hook(&hook->node); }
void register_kernel_break_hook(break_hook *hook) { register_debug_hook(&hook->node, &kernel_break_hook); }
void unregister_kernel_break_hook(break_hook *hook) { unregister_debug_hook(&hook->node); }
void register_user_step_hook(step_hook *hook) { register_debug_hook(&hook->node, &user_step_hook); }
void unregister_user_step_hook(step_hook *hook) { unregister_debug_hook(&hook->node); }
void register_kernel_step_hook(step_hook *hook) { register_debug_hook(&hook->node, &kernel_step_hook); }
void unregister_kernel_step_hook(step_hook *hook) { unregister_debug_hook(&hook->node); }

int call_step_hook(pt_regs *regs, unsigned long esr)
{
	list_head *list = user_mode(regs) ? &user_step_hook : &kernel_step_hook;
	step_hook *hook;
	int ret = 1;

	// Newest first: registration adds at the head.
	rcu_read_lock();
	list_for_each_entry_rcu(hook, list, node) {
		ret = hook->fn(regs, esr);
		if (ret == 0)
			break;
	}
	rcu_read_unlock();
	return ret;
}

int single_step_handler(unsigned long, unsigned long esr, pt_regs *regs)
{
	// No hardware breakpoints are suspended across a step yet.
	if (!call_step_hook(regs, esr))
		return 0;
	if (user_mode(regs)) {
		send_user_sigtrap(TRAP_TRACE);
		user_rewind_single_step(current);
	} else {
		printk(KERN_WARNING "Unexpected kernel single-step exception at EL1\n");
		// Execution returns to this frame: keep stepping it.
		set_user_regs_spsr_ss(regs);
	}
	return 0;
}

int call_break_hook(pt_regs *regs, unsigned long esr)
{
	list_head *list = user_mode(regs) ? &user_break_hook : &kernel_break_hook;
	int (*fn)(pt_regs *, unsigned long) = nullptr;
	u16 imm = esr & ESR_ELx_BRK64_ISS_COMMENT_MASK;
	break_hook *hook;

	// The last match wins: the earliest registered, as hooks go in at the head.
	rcu_read_lock();
	list_for_each_entry_rcu(hook, list, node)
		if ((imm & ~hook->mask) == hook->imm)
			fn = hook->fn;
	rcu_read_unlock();
	return fn ? fn(regs, esr) : 1;
}

int brk_handler(unsigned long, unsigned long esr, pt_regs *regs)
{
	if (!call_break_hook(regs, esr))
		return 0;
	if (user_mode(regs)) {
		send_user_sigtrap(TRAP_BRKPT);
		return 0;
	}
	printk(KERN_WARNING "Unexpected kernel BRK exception at EL1\n");
	return -EFAULT;
}

int aarch32_break_handler(pt_regs *regs)
{
	bool bp = false;

	if (!compat_user_mode(regs))
		return -EFAULT;
	if (regs->pstate & PSR_T_BIT) {
		u16 lo, hi;
		if (copy_from_user(&lo, user_ptr<const void>(regs->pc), 2))
			return -EFAULT;
		if (lo == AARCH32_BREAK_THUMB2_LO) {
			if (copy_from_user(&hi, user_ptr<const void>(regs->pc + 2), 2))
				return -EFAULT;
			bp = hi == AARCH32_BREAK_THUMB2_HI;
		} else {
			bp = lo == AARCH32_BREAK_THUMB;
		}
	} else {
		u32 arm;
		if (copy_from_user(&arm, user_ptr<const void>(regs->pc), 4))
			return -EFAULT;
		bp = (arm & ~0xf0000000U) == AARCH32_BREAK_ARM;
	}
	if (!bp)
		return -EFAULT;
	send_user_sigtrap(TRAP_BRKPT);
	return 0;
}

void debug_traps_init()
{
	hook_debug_fault_code(DBG_ESR_EVT_HWSS, single_step_handler, SIGTRAP, TRAP_TRACE,
			      "single-step handler");
	hook_debug_fault_code(DBG_ESR_EVT_BRK, brk_handler, SIGTRAP, TRAP_BRKPT, "BRK handler");
}

namespace {

// Debug exceptions other than BRK stay masked while the OS lock is set,
// as it is out of reset.
int clear_os_lock(unsigned int)
{
	write_sysreg(0UL, osdlr_el1);
	write_sysreg(0UL, oslar_el1);
	__asm__ __volatile__("isb" ::: "memory");
	return 0;
}

} // namespace

asmlinkage __init int debug_monitors_init()
{
	return cpuhp_setup_state(CPUHP_AP_ARM64_DEBUG_MONITORS_STARTING,
				 "arm64/debug_monitors:starting", clear_os_lock, nullptr);
}
postcore_initcall(debug_monitors_init);

} // namespace zorka
