// BRK dispatch: kernel and user break hooks, matched by immediate.
#include <asm/esr.h>
#include <asm/traps.h>
#include <zorka/errno.h>
#include <zorka/list.h>
#include <zorka/printk.h>
#include <zorka/spinlock.h>

namespace zorka {

namespace {

constexpr int SIGTRAP = 5;
constexpr int TRAP_BRKPT = 1;

// Writers serialise on the lock; readers walk from exception context. With
// no RCU readers to wait for yet, removal needs no grace period.
DEFINE_SPINLOCK(debug_hook_lock);
list_head user_break_hook = LIST_HEAD_INIT(user_break_hook);
list_head kernel_break_hook = LIST_HEAD_INIT(kernel_break_hook);

void register_hook(list_head *list, break_hook *hook)
{
	spin_lock(&debug_hook_lock);
	list_add(&hook->node, list);
	spin_unlock(&debug_hook_lock);
}

void unregister_hook(break_hook *hook)
{
	spin_lock(&debug_hook_lock);
	list_del(&hook->node);
	spin_unlock(&debug_hook_lock);
}

} // namespace

void register_kernel_break_hook(break_hook *hook) { register_hook(&kernel_break_hook, hook); }
void unregister_kernel_break_hook(break_hook *hook) { unregister_hook(hook); }
void register_user_break_hook(break_hook *hook) { register_hook(&user_break_hook, hook); }
void unregister_user_break_hook(break_hook *hook) { unregister_hook(hook); }

int call_break_hook(pt_regs *regs, unsigned long esr)
{
	list_head *list = user_mode(regs) ? &user_break_hook : &kernel_break_hook;
	int (*fn)(pt_regs *, unsigned long) = nullptr;
	u16 imm = esr & ESR_ELx_BRK64_ISS_COMMENT_MASK;
	break_hook *hook;

	// The last match wins: the earliest registered, as hooks go in at the head.
	list_for_each_entry(hook, list, node)
		if ((imm & ~hook->mask) == hook->imm)
			fn = hook->fn;
	return fn ? fn(regs, esr) : 1;
}

int brk_handler(unsigned long, unsigned long esr, pt_regs *regs)
{
	if (!call_break_hook(regs, esr))
		return 0;
	if (user_mode(regs)) {
		arm64_force_sig_fault(SIGTRAP, TRAP_BRKPT, regs->pc, "User debug trap");
		return 0;
	}
	printk(KERN_WARNING "Unexpected kernel BRK exception at EL1\n");
	return -EFAULT;
}

void debug_traps_init()
{
	hook_debug_fault_code(6, brk_handler, SIGTRAP, TRAP_BRKPT, "BRK handler");
}

} // namespace zorka
