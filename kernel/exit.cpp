// Task exit, least form: kernel threads exit and are released at once
// (their parent ignores child notifications); fault signals wait for the
// signal code.
#include <zorka/panic.h>
#include <zorka/pid.h>
#include <zorka/printk.h>
#include <zorka/preempt.h>
#include <zorka/rcupdate.h>
#include <zorka/sched.h>
#include <zorka/sched/task.h>
#include <zorka/task_work.h>
#include <zorka/wait.h>

namespace zorka {

namespace {

void release_task(task_struct *p)
{
	{
		irqsave_guard g(&tasklist_lock);
		detach_pid(p, PIDTYPE_PID);
		if (p->exit_signal >= 0) {
			list_del(&p->tasks);
			list_del_init(&p->sibling);
		} else {
			list_del_init(&p->thread_group);
		}
		threads_live--;
	}
	put_task_struct_rcu_user(p);
}

} // namespace

void do_exit(long code)
{
	task_struct *tsk = current;
	if (in_interrupt())
		panic("Aiee, killing interrupt handler!");
	if (!tsk->pid)
		panic("Attempted to kill the idle task!");
	if (tsk->pid == 1)
		panic("Attempted to kill init! exitcode=0x%08lx\n", (unsigned long)code);
	// An oops inside a section with preemption off ends the task here.
	if (unlikely(preempt_count())) {
		printk(KERN_INFO "note: %s[%d] exited with preempt_count %d\n", tsk->comm, tsk->pid,
		       (int)preempt_count());
		preempt_count_set(0);
	}
	tsk->flags |= TF_EXITING;
	tsk->exit_code = (int)code;
	task_work_run();
	// What a vfork parent, or kthread_stop, waits for.
	if (tsk->vfork_done) {
		completion *vd = tsk->vfork_done;
		tsk->vfork_done = nullptr;
		complete(vd);
	}
	tsk->exit_state = XS_DEAD;
	release_task(tsk);
	// No preemption from here on: a task preempted once it is marked dead
	// would be switched out as dead twice, and its last references put
	// twice.
	preempt_disable();
	// Leave any read-side section the task still holds.
	exit_rcu();
	do_task_dead();
}

// No user tasks exist yet to receive a signal.
void force_sig_fault(int sig, int code, unsigned long addr)
{
	printk(KERN_INFO "%s[%d]: fatal signal %d (code %d) at 0x%lx\n", current->comm,
	       current->pid, sig, code, addr);
	do_exit(sig);
}

} // namespace zorka
