// Traps: what a synchronous exception turns into (an emulation, a signal,
// an oops or a panic), and the register dumps of the reports.
#include <asm/esr.h>
#include <asm/irqflags.h>
#include <asm/sysreg.h>
#include <asm/traps.h>
#include <asm/cpufeature.h>
#include <asm/kaslr.h>
#include <asm/memory.h>
#include <zorka/init.h>
#include <zorka/memblock.h>
#include <zorka/notifier.h>
#include <zorka/bug.h>
#include <zorka/extable.h>
#include <zorka/preempt.h>
#include <zorka/sprintf.h>
#include <zorka/kernel.h>
#include <zorka/panic.h>
#include <zorka/printk.h>
#include <zorka/sched.h>
#include <zorka/smp.h>
#include <zorka/spinlock.h>
#include <zorka/version.h>

extern "C" char _stext[], _etext[];

namespace zorka {

namespace {

constexpr int SIGILL = 4;
constexpr int SIGSEGV = 11;
constexpr int ILL_ILLOPC = 1;
constexpr int ILL_ILLOPN = 2;

// The die lock and its owner, so that a CPU oopsing inside its own report
// panics instead of spinning on a lock it holds.
raw_spinlock_t die_lock;
constinit int die_owner = -1;
constinit int die_counter;

} // namespace

extern "C" void oops_enter();
extern "C" void oops_exit();

void __show_regs(pt_regs *regs)
{
	show_regs_print_info(KERN_DEFAULT);
	printk("pstate: %08llx\n", (unsigned long long)regs->pstate);
	if (!user_mode(regs)) {
		printk("pc : %pS\n", (void *)regs->pc);
		printk("lr : %pS\n", (void *)regs->regs[30]);
	} else {
		printk("pc : %016llx\n", (unsigned long long)regs->pc);
		printk("lr : %016llx\n", (unsigned long long)regs->regs[30]);
	}
	printk("sp : %016llx\n", (unsigned long long)regs->sp);
	for (int i = 29; i >= 0;) {
		printk("x%-2d: %016llx", i, (unsigned long long)regs->regs[i]);
		i--;
		if (i % 2 == 0) {
			printk(KERN_CONT " x%-2d: %016llx", i, (unsigned long long)regs->regs[i]);
			i--;
		}
		printk(KERN_CONT "\n");
	}
}

void show_regs(pt_regs *regs)
{
	__show_regs(regs);
	dump_backtrace(regs, nullptr, KERN_DEFAULT);
}

namespace {

// The four words before pc and the word at pc; kernel text is always
// readable, so only a PC outside the image is refused.
void dump_kernel_instr(const char *lvl, pt_regs *regs)
{
	unsigned long addr = regs->pc;
	char str[sizeof("00000000 ") * 5 + 2 + 1], *p = str;

	if (user_mode(regs))
		return;
	for (int i = -4; i < 1; i++) {
		unsigned long a = addr + i * 4;
		if (a < (unsigned long)_stext || a + 4 > (unsigned long)_etext) {
			p += sprintf(p, i == 0 ? "(bad PC value) " : "bad PC value ");
			continue;
		}
		u32 val = *(const u32 *)a;
		p += sprintf(p, i == 0 ? "(%08x) " : "%08x ", val);
	}
	printk("%sCode: %s\n", lvl, str);
}

int __die(const char *str, long err, pt_regs *regs)
{
	printk(KERN_EMERG "Internal error: %s: %lx [#%d] PREEMPT SMP\n", str, err, ++die_counter);
	// No die notifiers or modules yet.
	show_regs(regs);
	dump_kernel_instr(KERN_EMERG, regs);
	return 0;
}

} // namespace

extern int panic_on_oops;

void die(const char *str, pt_regs *regs, long err)
{
	int cpu = (int)smp_processor_id();

	// A fault inside this CPU's own report would deadlock on the die lock.
	if (__atomic_load_n(&die_owner, __ATOMIC_RELAXED) == cpu)
		panic("%s: Fatal exception in the oops report", str);

	unsigned long flags = arch_local_irq_save();
	spin_lock(&die_lock);
	__atomic_store_n(&die_owner, cpu, __ATOMIC_RELAXED);
	oops_enter();
	console_verbose();
	__die(str, err, regs);
	add_taint(TAINT_DIE);
	oops_exit();

	if (in_interrupt())
		panic("%s: Fatal exception in interrupt", str);
	if (panic_on_oops)
		panic("%s: Fatal exception", str);

	__atomic_store_n(&die_owner, -1, __ATOMIC_RELAXED);
	spin_unlock(&die_lock);
	arch_local_irq_restore(flags);
	do_exit(SIGSEGV);
}

void arm64_force_sig_fault(int signo, int code, unsigned long far, const char *str)
{
	force_sig_fault(signo, code, far);
}

void arm64_notify_die(const char *str, pt_regs *regs, int signo, int sicode, unsigned long far,
		      unsigned long err)
{
	if (user_mode(regs))
		arm64_force_sig_fault(signo, sicode, far, str);
	else
		die(str, regs, (long)err);
}

void arm64_skip_faulting_instruction(pt_regs *regs, unsigned long size)
{
	regs->pc += size;
	if (user_mode(regs) && (current->thread_info.flags & (1UL << THREAD_FLAG_STEP)))
		regs->pstate &= ~(1UL << 21);
	regs->pstate &= ~PSR_BTYPE_MASK;
}

void do_undefinstr(pt_regs *regs)
{
	// No undefined-instruction hooks are registered yet.
	if (!user_mode(regs))
		BUG();
	arm64_notify_die("undefined instruction", regs, SIGILL, ILL_ILLOPC, regs->pc, 0);
}

void do_ptrauth_fault(pt_regs *regs, unsigned long esr)
{
	if (!user_mode(regs))
		BUG();
	arm64_notify_die("pointer authentication failure", regs, SIGILL, ILL_ILLOPN, regs->pc, esr);
}

void bad_el0_sync(pt_regs *regs, int reason, unsigned long esr)
{
	arm64_notify_die("Bad EL0 synchronous exception", regs, SIGILL, ILL_ILLOPC, regs->pc, esr);
}

void arm64_serror_panic(pt_regs *regs, unsigned long esr)
{
	console_verbose();
	printk(KERN_CRIT "SError Interrupt on CPU%d, code 0x%08lx -- %s\n", smp_processor_id(), esr,
	       esr_get_class_string(esr));
	if (regs)
		__show_regs(regs);
	panic("Asynchronous SError Interrupt");
}

void do_serror(pt_regs *regs, unsigned long esr)
{
	if ((esr & ESR_ELx_ISV) || !cpus_have_cap(ARM64_HAS_RAS_EXTN))
		arm64_serror_panic(regs, esr);
	unsigned aet = (esr & ESR_ELx_FSC) == 0x11 ? (esr >> 10) & 7 : 0;
	if (aet == 6 || aet == 2)
		return;
	arm64_serror_panic(regs, esr);
}

void panic_bad_stack(pt_regs *regs, unsigned long esr, unsigned long far)
{
	unsigned long tsk_stk = (unsigned long)current->stack;
	unsigned int cpu = smp_processor_id();
	unsigned long irq_stk = (unsigned long)irq_stack + cpu * THREAD_ALIGN;
	unsigned long ovf_stk = (unsigned long)overflow_stack + cpu * OVERFLOW_STACK_SIZE;

	console_verbose();
	printk(KERN_EMERG "Insufficient stack space to handle exception!\n");
	printk(KERN_EMERG "ESR: 0x%08lx -- %s\n", esr, esr_get_class_string(esr));
	printk(KERN_EMERG "FAR: 0x%016lx\n", far);
	printk(KERN_EMERG "Task stack:     [0x%016lx..0x%016lx]\n", tsk_stk, tsk_stk + THREAD_SIZE);
	printk(KERN_EMERG "IRQ stack:      [0x%016lx..0x%016lx]\n", irq_stk, irq_stk + IRQ_STACK_SIZE);
	printk(KERN_EMERG "Overflow stack: [0x%016lx..0x%016lx]\n", ovf_stk,
	       ovf_stk + OVERFLOW_STACK_SIZE);
	__show_regs(regs);
	panic("kernel stack overflow");
}

namespace {

int bug_handler(pt_regs *regs, unsigned long esr)
{
	switch (report_bug(regs->pc, regs)) {
	case BUG_TRAP_TYPE_BUG:
		die("Oops - BUG", regs, 0);
		break;
	case BUG_TRAP_TYPE_WARN:
		break;
	default:
		return 1;
	}
	arm64_skip_faulting_instruction(regs, 4);
	return 0;
}

int reserved_fault_handler(pt_regs *regs, unsigned long esr)
{
	printk(KERN_ERR "%s generated an invalid instruction at %pS!\n", "Kernel text patching",
	       (void *)regs->pc);
	return 1;
}

constinit break_hook bug_break_hook = { .node = {}, .fn = bug_handler, .imm = BUG_BRK_IMM, .mask = 0 };
constinit break_hook fault_break_hook = { .node = {}, .fn = reserved_fault_handler,
					  .imm = FAULT_BRK_IMM, .mask = 0 };

} // namespace

int early_brk64(unsigned long addr, unsigned long esr, pt_regs *regs)
{
	return bug_handler(regs, esr) != 0;
}

extern phys_addr_t memory_limit;

// Appended to every panic: where the image runs, the capabilities and the
// memory limit.
int arm64_panic_block_dump(notifier_block *, unsigned long, void *)
{
	u64 offset = kaslr_offset();

	if (offset) {
		printk(KERN_EMERG "Kernel Offset: 0x%llx from 0x%lx\n", (unsigned long long)offset,
		       (unsigned long)KIMAGE_VADDR);
		printk(KERN_EMERG "PHYS_OFFSET: 0x%llx\n", (unsigned long long)memstart_addr);
	} else {
		printk(KERN_EMERG "Kernel Offset: disabled\n");
	}
	printk(KERN_EMERG "CPU features: 0x%*pb\n", ARM64_NCAPS, (const unsigned long *)cpu_hwcaps);
	if (memory_limit != PHYS_ADDR_MAX)
		printk(KERN_EMERG "Memory Limit: %llu MB\n", (unsigned long long)(memory_limit >> 20));
	else
		printk(KERN_EMERG "Memory Limit: none\n");
	return 0;
}

namespace {

constinit notifier_block arm64_panic_block = { .notifier_call = arm64_panic_block_dump,
					       .next = nullptr, .priority = 0 };

} // namespace

asmlinkage __init int register_arm64_panic_block()
{
	atomic_notifier_chain_register(&panic_notifier_list, &arm64_panic_block);
	return 0;
}
device_initcall(register_arm64_panic_block);

void trap_init()
{
	sort_main_extable();
	register_kernel_break_hook(&bug_break_hook);
	register_kernel_break_hook(&fault_break_hook);
	debug_traps_init();
}

} // namespace zorka
