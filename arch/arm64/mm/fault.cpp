// Memory aborts: the fault-status table, kernel faults with their
// exception-table fix-ups, and the debug-exception table.
//
// User-address faults go through do_page_fault, which will resolve them
// against the task's mappings once address spaces exist; until then no task
// has an `mm`, so every such fault takes the kernel-fault path, exactly as a
// fault in atomic context does.
#include <asm/esr.h>
#include <asm/mmu.h>
#include <asm/sysreg.h>
#include <asm/traps.h>
#include <zorka/bug.h>
#include <zorka/extable.h>
#include <zorka/panic.h>
#include <zorka/printk.h>
#include <zorka/sched.h>

extern "C" zorka::u64 vabits_actual;

namespace zorka {

namespace {

constexpr int SIGKILL = 9, SIGBUS = 7, SIGSEGV = 11, SIGTRAP = 5;
constexpr int SI_KERNEL = 0x80;
constexpr int SEGV_MAPERR = 1, SEGV_ACCERR = 2, SEGV_MTESERR = 9;
constexpr int BUS_ADRALN = 1, BUS_OBJERR = 3;
constexpr int TRAP_BRKPT = 1, TRAP_HWBKPT = 4;
constexpr unsigned long TASK_SIZE = 1UL << 39;

using fault_fn = int (*)(unsigned long far, unsigned long esr, pt_regs *regs);

// The row's name is the fault-status name of its code (asm/esr.h).
struct fault_info {
	fault_fn fn;
	int sig;
	int code;
	const char *name;
};

int do_bad(unsigned long, unsigned long, pt_regs *) { return 1; }
int do_translation_fault(unsigned long far, unsigned long esr, pt_regs *regs);
int do_page_fault(unsigned long far, unsigned long esr, pt_regs *regs);
int do_sea(unsigned long far, unsigned long esr, pt_regs *regs);
int do_tag_check_fault(unsigned long far, unsigned long esr, pt_regs *regs);
int do_alignment_fault(unsigned long far, unsigned long esr, pt_regs *regs);

struct fault_table {
	fault_info rows[64];
};

constexpr fault_table make_fault_table()
{
	fault_table t{};
	for (auto &r : t.rows)
		r = { do_bad, SIGKILL, SI_KERNEL, nullptr };
	for (int i = 4; i <= 7; i++)
		t.rows[i] = { do_translation_fault, SIGSEGV, SEGV_MAPERR, nullptr };
	for (int i = 9; i <= 15; i++)
		if (i != 12)
			t.rows[i] = { do_page_fault, SIGSEGV, SEGV_ACCERR, nullptr };
	t.rows[16] = { do_sea, SIGBUS, BUS_OBJERR, nullptr };
	t.rows[17] = { do_tag_check_fault, SIGSEGV, SEGV_MTESERR, nullptr };
	for (int i = 20; i <= 23; i++)
		t.rows[i] = { do_sea, SIGKILL, SI_KERNEL, nullptr };
	t.rows[24] = { do_sea, SIGBUS, BUS_OBJERR, nullptr };
	for (int i = 28; i <= 31; i++)
		t.rows[i] = { do_sea, SIGKILL, SI_KERNEL, nullptr };
	t.rows[33] = { do_alignment_fault, SIGBUS, BUS_ADRALN, nullptr };
	t.rows[53] = { do_bad, SIGBUS, BUS_OBJERR, nullptr };
	return t;
}

constexpr fault_table fault_info_table = make_fault_table();

const fault_info *esr_to_fault_info(unsigned long esr)
{
	return &fault_info_table.rows[esr & ESR_ELx_FSC];
}

const char *fault_name(unsigned long esr)
{
	return esr_fault_status_name(esr);
}

unsigned long untagged_addr(unsigned long addr)
{
	return (unsigned long)((long)(addr << 8) >> 8);
}

bool is_el1_instruction_abort(unsigned long esr) { return esr_class(esr) == ESR_ELx_EC_IABT_CUR; }

bool is_el1_permission_fault(unsigned long esr)
{
	unsigned ec = esr_class(esr);
	return (ec == ESR_ELx_EC_DABT_CUR || ec == ESR_ELx_EC_IABT_CUR) &&
	       (esr & ESR_ELx_FSC_TYPE) == ESR_ELx_FSC_PERM;
}

void mem_abort_decode(unsigned long esr)
{
	printk(KERN_ALERT "Mem abort info:\n");
	printk(KERN_ALERT "  ESR = 0x%08lx\n", esr);
	printk(KERN_ALERT "  EC = 0x%02lx: %s, IL = %u bits\n", (unsigned long)esr_class(esr),
	       esr_get_class_string(esr), (esr & ESR_ELx_IL) ? 32 : 16);
	printk(KERN_ALERT "  SET = %lu, FnV = %lu\n", (esr >> 11) & 3, (esr >> 10) & 1);
	printk(KERN_ALERT "  EA = %lu, S1PTW = %lu\n", (esr >> 9) & 1, (esr >> 7) & 1);
	printk(KERN_ALERT "  FSC = 0x%02lx: %s\n", esr & ESR_ELx_FSC, fault_name(esr));
	unsigned ec = esr_class(esr);
	if (ec != ESR_ELx_EC_DABT_LOW && ec != ESR_ELx_EC_DABT_CUR)
		return;
	printk(KERN_ALERT "Data abort info:\n");
	if (!(esr & ESR_ELx_ISV)) {
		printk(KERN_ALERT "  ISV = 0, ISS = 0x%08lx\n", esr & 0x1ffffff);
	} else {
		printk(KERN_ALERT "  Access size = %u byte(s)\n", 1u << ((esr >> 22) & 3));
		printk(KERN_ALERT "  SSE = %lu, SRT = %lu\n", (esr >> 21) & 1, (esr >> 16) & 0x1f);
		printk(KERN_ALERT "  SF = %lu, AR = %lu\n", (esr >> 15) & 1, (esr >> 14) & 1);
	}
	printk(KERN_ALERT "  CM = %lu, WnR = %lu\n", (esr >> 8) & 1, (esr >> 6) & 1);
}

// Walks the kernel's tables: three levels, the top one standing for the
// folded p4d and pud as well.
void show_pte(unsigned long addr)
{
	if (addr < TASK_SIZE) {
		printk(KERN_ALERT "[%016lx] user address but active_mm is swapper\n", addr);
		return;
	}
	if (addr < ~0UL << 39) {
		printk(KERN_ALERT "[%016lx] address between user and kernel address ranges\n", addr);
		return;
	}
	u64 *pgd = kernel_top_table;
	printk(KERN_ALERT "%s pgtable: %luk pages, %llu-bit VAs, pgdp=%016lx\n", "swapper", 4UL,
	       (unsigned long long)vabits_actual, (unsigned long)__pa_symbol(pgd));
	u64 pgde = READ_ONCE(pgd[(addr >> 30) & 511]);
	printk(KERN_ALERT "[%016lx] pgd=%016llx", addr, (unsigned long long)pgde);
	printk(KERN_CONT ", p4d=%016llx, pud=%016llx", (unsigned long long)pgde,
	       (unsigned long long)pgde);
	if ((pgde & 3) == 3) {
		u64 *pmdp = (u64 *)__va(pgde & 0x0000fffffffff000UL);
		u64 pmde = READ_ONCE(pmdp[(addr >> 21) & 511]);
		printk(KERN_CONT ", pmd=%016llx", (unsigned long long)pmde);
		if ((pmde & 3) == 3) {
			u64 *ptep = (u64 *)__va(pmde & 0x0000fffffffff000UL);
			printk(KERN_CONT ", pte=%016llx",
			       (unsigned long long)READ_ONCE(ptep[(addr >> 12) & 511]));
		}
	}
	printk(KERN_CONT "\n");
}

void die_kernel_fault(const char *msg, unsigned long addr, unsigned long esr, pt_regs *regs)
{
	oops_in_progress++;
	printk(KERN_ALERT "Unable to handle kernel %s at virtual address %016lx\n", msg, addr);
	mem_abort_decode(esr);
	show_pte(addr);
	die("Oops", regs, (long)esr);
	oops_in_progress--;
	do_exit(SIGKILL);
}

bool is_spurious_el1_translation_fault(unsigned long addr, unsigned long esr)
{
	if (esr_class(esr) != ESR_ELx_EC_DABT_CUR || (esr & ESR_ELx_FSC_TYPE) != ESR_ELx_FSC_FAULT)
		return false;
	unsigned long flags, par;
	__asm__ __volatile__("mrs %0, daif\n msr daifset, #0xf\n at s1e1r, %1\n isb" :
			     "=&r"(flags) : "r"(addr) : "memory");
	par = read_sysreg(par_el1);
	__asm__ __volatile__("msr daif, %0" : : "r"(flags) : "memory");
	if (!(par & 1))
		return true;
	// PAR_EL1.FST: a fault type other than translation is spurious too.
	return ((par >> 1) & 0x3c) != ESR_ELx_FSC_FAULT;
}

void __do_kernel_fault(unsigned long addr, unsigned long esr, pt_regs *regs)
{
	const char *msg;

	if (!is_el1_instruction_abort(esr) && fixup_exception(regs))
		return;
	if (is_spurious_el1_translation_fault(addr, esr)) {
		printk(KERN_WARNING "Ignoring spurious kernel translation fault at virtual address %016lx\n",
		       addr);
		return;
	}
	if (is_el1_permission_fault(esr)) {
		if (esr & ESR_ELx_WNR)
			msg = "write to read-only memory";
		else if (is_el1_instruction_abort(esr))
			msg = "execute from non-executable memory";
		else
			msg = "read from unreadable memory";
	} else if (addr < 4096) {
		msg = "NULL pointer dereference";
	} else {
		msg = "paging request";
	}
	die_kernel_fault(msg, addr, esr, regs);
}

void do_bad_area(unsigned long far, unsigned long esr, pt_regs *regs)
{
	unsigned long addr = untagged_addr(far);
	if (!user_mode(regs)) {
		__do_kernel_fault(addr, esr, regs);
		return;
	}
	const fault_info *inf = esr_to_fault_info(esr);
	arm64_force_sig_fault(inf->sig, inf->code, far, fault_name(esr));
}

int do_page_fault(unsigned long far, unsigned long esr, pt_regs *regs)
{
	unsigned long addr = untagged_addr(far);

	if (addr < TASK_SIZE && is_el1_permission_fault(esr)) {
		if (is_el1_instruction_abort(esr))
			die_kernel_fault("execution of user memory", addr, esr, regs);
		if (!search_exception_tables(regs->pc))
			die_kernel_fault("access to user memory outside uaccess routines", addr, esr,
					 regs);
	}
	// No task has an address space yet.
	if (!user_mode(regs)) {
		__do_kernel_fault(addr, esr, regs);
		return 0;
	}
	do_bad_area(far, esr, regs);
	return 0;
}

int do_translation_fault(unsigned long far, unsigned long esr, pt_regs *regs)
{
	if (untagged_addr(far) < TASK_SIZE)
		return do_page_fault(far, esr, regs);
	do_bad_area(far, esr, regs);
	return 0;
}

int do_sea(unsigned long far, unsigned long esr, pt_regs *regs)
{
	const fault_info *inf = esr_to_fault_info(esr);
	unsigned long addr = (esr & ESR_ELx_FnV) ? 0 : untagged_addr(far);
	arm64_notify_die(fault_name(esr), regs, inf->sig, inf->code, addr, esr);
	return 0;
}

int do_tag_check_fault(unsigned long far, unsigned long esr, pt_regs *regs)
{
	far = (far & (0xfUL << 56)) | (far & ((1UL << 56) - 1));
	if (far & (1UL << 55))
		far |= 0xfUL << 60;
	else
		far &= ~(0xfUL << 60);
	do_bad_area(far, esr, regs);
	return 0;
}

int do_alignment_fault(unsigned long far, unsigned long esr, pt_regs *regs)
{
	do_bad_area(far, esr, regs);
	return 0;
}

fault_info debug_fault_info[8] = {
	{ do_bad, SIGTRAP, TRAP_HWBKPT, "hardware breakpoint" },
	{ do_bad, SIGTRAP, TRAP_HWBKPT, "hardware single-step" },
	{ do_bad, SIGTRAP, TRAP_HWBKPT, "hardware watchpoint" },
	{ do_bad, SIGKILL, SI_KERNEL, "unknown 3" },
	{ do_bad, SIGTRAP, TRAP_BRKPT, "aarch32 BKPT" },
	{ do_bad, SIGKILL, SI_KERNEL, "aarch32 vector catch" },
	{ early_brk64, SIGTRAP, TRAP_BRKPT, "aarch64 BRK" },
	{ do_bad, SIGKILL, SI_KERNEL, "unknown 7" },
};

} // namespace

void do_mem_abort(unsigned long far, unsigned long esr, pt_regs *regs)
{
	const fault_info *inf = esr_to_fault_info(esr);
	unsigned long addr = untagged_addr(far);

	if (!inf->fn(far, esr, regs))
		return;
	if (!user_mode(regs)) {
		printk(KERN_ALERT "Unhandled fault at 0x%016lx\n", addr);
		mem_abort_decode(esr);
		show_pte(addr);
	}
	arm64_notify_die(fault_name(esr), regs, inf->sig, inf->code, addr, esr);
}

void do_sp_pc_abort(unsigned long addr, unsigned long esr, pt_regs *regs)
{
	if (!user_mode(regs)) {
		die("SP/PC alignment exception", regs, (long)esr);
		return;
	}
	arm64_force_sig_fault(SIGBUS, BUS_ADRALN, addr, "SP/PC alignment exception");
}

void hook_debug_fault_code(int nr, int (*fn)(unsigned long, unsigned long, pt_regs *), int sig,
			   int code, const char *name)
{
	BUG_ON(nr < 0 || nr >= 8);
	debug_fault_info[nr] = { fn, sig, code, name };
}

void do_debug_exception(unsigned long addr_if_watchpoint, unsigned long esr, pt_regs *regs)
{
	const fault_info *inf = &debug_fault_info[(esr >> 27) & 7];
	if (inf->fn(addr_if_watchpoint, esr, regs))
		arm64_notify_die(inf->name, regs, inf->sig, inf->code, regs->pc, esr);
}

// Kernel and (no) module tables; a fix-up resumes at the entry's target.
int fixup_exception(pt_regs *regs)
{
	const exception_table_entry *e = search_exception_tables(regs->pc);
	if (!e)
		return 0;
	regs->pc = ex_to_fixup(e);
	return 1;
}

} // namespace zorka
