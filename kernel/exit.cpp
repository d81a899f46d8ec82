// Task exit and fault signals, least form: the only task is the boot CPU's
// idle task, which may not die.
#include <zorka/panic.h>
#include <zorka/printk.h>
#include <zorka/preempt.h>
#include <zorka/sched.h>

namespace zorka {

void do_exit(long code)
{
	if (in_interrupt())
		panic("Aiee, killing interrupt handler!");
	if (!current->pid)
		panic("Attempted to kill the idle task!");
	panic("Attempted to exit a task before tasks exist (code %ld)", code);
}

// No user tasks exist yet to receive a signal.
void force_sig_fault(int sig, int code, unsigned long addr)
{
	printk(KERN_INFO "%s[%d]: fatal signal %d (code %d) at 0x%lx\n", current->comm,
	       current->pid, sig, code, addr);
	do_exit(sig);
}

} // namespace zorka
