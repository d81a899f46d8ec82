// Process creation. Only kernel threads are created so far: the parts of
// copy_process that share or copy files, signal state, address spaces and
// namespaces come with those subsystems.
#include <asm/page-def.h>
#include <zorka/bug.h>
#include <zorka/cpuhotplug.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/gfp.h>
#include <zorka/kthread.h>
#include <zorka/percpu-defs.h>
#include <zorka/pid.h>
#include <zorka/random.h>
#include <zorka/rcupdate.h>
#include <zorka/sched.h>
#include <zorka/sched/task.h>
#include <zorka/sched/task_stack.h>
#include <zorka/slab.h>
#include <zorka/string.h>
#include <zorka/vmalloc.h>

namespace zorka {

constinit int threads_live = 1;
constinit int threads_max = 32768;
constinit unsigned long fork_total = 0;
constinit spinlock_t tasklist_lock = __SPIN_LOCK_UNLOCKED(tasklist_lock);

namespace {

// Kernel stacks: THREAD_SIZE bytes, virtually mapped at THREAD_ALIGN (so
// that bit 14 of a valid stack pointer is clear and the exception entry can
// tell an overflow), with the unmapped guard page every vmalloc area has
// below it: running off the bottom faults instead of corrupting a
// neighbour. Freed stacks are kept in a small per-CPU cache, as mapping a
// fresh one costs far more than clearing a cached one.
constexpr int NR_CACHED_STACKS = 2;
DEFINE_PER_CPU(vm_struct *, cached_stacks[NR_CACHED_STACKS]);

void *alloc_thread_stack_node(task_struct *tsk, int node)
{
	for (int i = 0; i < NR_CACHED_STACKS; i++) {
		preempt_disable();
		vm_struct *s = __atomic_exchange_n(this_cpu_ptr(&cached_stacks[i]), nullptr,
						   __ATOMIC_RELAXED);
		preempt_enable();
		if (!s)
			continue;
		memset(s->addr, 0, THREAD_SIZE);
		tsk->stack_vm_area = s;
		tsk->stack = s->addr;
		return s->addr;
	}

	void *stack = __vmalloc_node_range(THREAD_SIZE, THREAD_ALIGN, VMALLOC_BASE, VMALLOC_LIMIT,
					   GFP_KERNEL | __GFP_ZERO, PAGE_KERNEL, 0, node,
					   __builtin_return_address(0));
	if (!stack)
		return nullptr;
	tsk->stack_vm_area = find_vm_area(stack);
	tsk->stack = stack;
	return stack;
}

void free_thread_stack(task_struct *tsk)
{
	for (int i = 0; i < NR_CACHED_STACKS; i++) {
		vm_struct *expected = nullptr;
		preempt_disable();
		bool parked = __atomic_compare_exchange_n(this_cpu_ptr(&cached_stacks[i]), &expected,
							  tsk->stack_vm_area, false, __ATOMIC_RELAXED,
							  __ATOMIC_RELAXED);
		preempt_enable();
		if (parked)
			goto out;
	}
	// Stacks die in the scheduler's switch path: no sleeping here.
	vfree_atomic(tsk->stack);
out:
	tsk->stack = nullptr;
	tsk->stack_vm_area = nullptr;
}

void release_task_stack(task_struct *tsk)
{
	if (WARN_ON(READ_ONCE(tsk->__state) != TASK_DEAD))
		return;
	free_thread_stack(tsk);
}

void delayed_put_task_struct(callback_head *rhp)
{
	put_task_struct(container_of(rhp, task_struct, rcu));
}

void __delayed_free_task(callback_head *rhp)
{
	free_task(container_of(rhp, task_struct, rcu));
}

} // namespace

int free_vm_stack_cache(unsigned int cpu)
{
	for (int i = 0; i < NR_CACHED_STACKS; i++) {
		vm_struct **slot = per_cpu_ptr(&cached_stacks[i], cpu);
		vm_struct *s = __atomic_exchange_n(slot, nullptr, __ATOMIC_RELAXED);
		if (s)
			vfree(s->addr);
	}
	return 0;
}

void fork_init()
{
	cpuhp_setup_state(CPUHP_BP_PREPARE_DYN, "fork:vm_stack_cache", nullptr, free_vm_stack_cache);
}

void put_task_stack(task_struct *tsk)
{
	if (refcount_dec_and_test(&tsk->stack_refcount))
		release_task_stack(tsk);
}

void free_task(task_struct *tsk)
{
	arch_release_task_struct(tsk);
	kfree(tsk->thread_info.scs_base);
	WARN_ON_ONCE(atomic_read(&tsk->stack_refcount.refs) != 0);
	if (tsk->flags & TF_KTHREAD)
		free_kthread_struct(tsk);
	kfree(tsk);
}

void __put_task_struct(task_struct *tsk)
{
	WARN_ON(!tsk->exit_state);
	WARN_ON(tsk == current);
	free_task(tsk);
}

void put_task_struct_rcu_user(task_struct *task)
{
	if (refcount_dec_and_test(&task->rcu_users))
		call_rcu(&task->rcu, delayed_put_task_struct);
}

task_struct *dup_task_struct(task_struct *orig, int node)
{
	task_struct *tsk = (task_struct *)kmalloc(sizeof(task_struct), GFP_KERNEL);
	if (!tsk)
		return nullptr;
	void *stack = alloc_thread_stack_node(tsk, node);
	if (!stack) {
		kfree(tsk);
		return nullptr;
	}
	vm_struct *stack_vm_area = tsk->stack_vm_area;
	if (arch_dup_task_struct(tsk, orig)) {
		tsk->stack = stack;
		tsk->stack_vm_area = stack_vm_area;
		free_thread_stack(tsk);
		kfree(tsk);
		return nullptr;
	}
	// The copy overwrote them.
	tsk->stack = stack;
	tsk->stack_vm_area = stack_vm_area;
	tsk->stack_refcount = REFCOUNT_INIT(1);

	void *scs = kzalloc(SCS_SIZE, GFP_KERNEL);
	if (!scs) {
		free_thread_stack(tsk);
		kfree(tsk);
		return nullptr;
	}
	tsk->thread_info.scs_base = scs;
	tsk->thread_info.scs_sp = scs;

	clear_tsk_need_resched(tsk);
	set_task_stack_end_magic(tsk);
	tsk->stack_canary = get_random_u64() & ~0xffUL;

	if (orig->cpus_ptr == &orig->cpus_mask)
		tsk->cpus_ptr = &tsk->cpus_mask;
	tsk->user_cpus_ptr = nullptr;

	tsk->rcu_users = REFCOUNT_INIT(2);
	tsk->usage = REFCOUNT_INIT(1);
	tsk->wake_q.next = nullptr;
	memset(tsk->velmora_vendor_data1, 0, sizeof(tsk->velmora_vendor_data1));
	memset(tsk->velmora_oem_data1, 0, sizeof(tsk->velmora_oem_data1));
	return tsk;
}

namespace {

task_struct *copy_process(pid *pid, int, int node, kernel_clone_args *args)
{
	u64 clone_flags = args->flags;
	if ((clone_flags & CF_THREAD) && !(clone_flags & CF_SIGHAND))
		return ERR_PTR<task_struct>(-EINVAL);
	if ((clone_flags & CF_SIGHAND) && !(clone_flags & CF_VM))
		return ERR_PTR<task_struct>(-EINVAL);
	if ((clone_flags & CF_PIDFD) && (clone_flags & (CF_DETACHED | CF_THREAD)))
		return ERR_PTR<task_struct>(-EINVAL);
	// Only kernel threads are created until the process code exists.
	if (!(current->flags & TF_KTHREAD))
		return ERR_PTR<task_struct>(-EINVAL);

	task_struct *p = dup_task_struct(current, node);
	if (!p)
		return ERR_PTR<task_struct>(-ENOMEM);
	if (args->io_thread)
		p->flags |= TF_IO_WORKER;
	p->set_child_tid = nullptr;
	p->clear_child_tid = nullptr;
	spin_lock_init(&p->pi_lock);
	p->pi_blocked_on = nullptr;

	long retval = -EAGAIN;
	if (threads_live >= threads_max)
		goto bad_fork_free;

	p->flags &= ~(TF_SUPERPRIV | TF_WQ_WORKER | TF_IDLE | TF_NO_SETAFFINITY);
	p->flags |= TF_FORKNOEXEC;
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	p->vfork_done = nullptr;
	spin_lock_init(&p->alloc_lock);
	p->utime = p->stime = p->gtime = 0;
	p->nvcsw = p->nivcsw = 0;
	p->mm = p->active_mm = nullptr;
	p->exit_state = 0;
	p->exit_code = 0;

	retval = sched_fork(clone_flags, p);
	if (retval)
		goto bad_fork_free;
	retval = copy_thread(clone_flags, args->stack, args->stack_size, p, args->tls);
	if (retval)
		goto bad_fork_free;

	if (!pid) {
		pid = alloc_pid(&init_pid_ns, args->set_tid, args->set_tid_size);
		if (IS_ERR(pid)) {
			retval = PTR_ERR(pid);
			goto bad_fork_free;
		}
	}

	p->pid = pid_nr(pid);
	if (clone_flags & CF_THREAD) {
		p->group_leader = current->group_leader;
		p->tgid = current->tgid;
	} else {
		p->group_leader = p;
		p->tgid = p->pid;
	}
	p->pdeath_signal = 0;
	INIT_LIST_HEAD(&p->thread_group);
	p->task_works = nullptr;
	p->start_time = p->start_boottime = 0;

	{
		irqsave_guard g(&tasklist_lock);
		if (clone_flags & (CF_PARENT | CF_THREAD)) {
			p->real_parent = current->real_parent;
			p->exit_signal = (clone_flags & CF_THREAD) ? -1 : current->group_leader->exit_signal;
		} else {
			p->real_parent = current;
			p->exit_signal = args->exit_signal;
		}
		p->parent = p->real_parent;
		for (int type = 0; type < PIDTYPE_MAX; type++)
			INIT_HLIST_NODE(&p->pid_links[type]);
		if (p->pid) {
			p->thread_pid = pid;
			if (p->exit_signal >= 0) {
				if (pid->numbers[0].nr == 1)
					pid->numbers[0].ns->child_reaper = p;
				list_add_tail(&p->sibling, &p->real_parent->children);
				list_add_tail(&p->tasks, &init_task.tasks);
			} else {
				list_add_tail(&p->thread_group, &p->group_leader->thread_group);
			}
			attach_pid(p, PIDTYPE_PID);
			threads_live++;
		} else {
			p->thread_pid = pid;
			INIT_LIST_HEAD(&p->tasks);
		}
		fork_total++;
	}
	sched_post_fork(p);
	return p;

bad_fork_free:
	WRITE_ONCE(p->__state, TASK_DEAD);
	put_task_stack(p);
	call_rcu(&p->rcu, __delayed_free_task);
	return ERR_PTR<task_struct>(retval);
}

} // namespace

pid_t kernel_clone(kernel_clone_args *args)
{
	u64 clone_flags = args->flags;
	if ((clone_flags & CF_PIDFD) && args->pidfd && args->pidfd == args->parent_tid)
		return -EINVAL;
	task_struct *p = copy_process(nullptr, 0, -1, args);
	if (IS_ERR(p))
		return (pid_t)PTR_ERR(p);
	pid_t nr = p->pid;
	wake_up_new_task(p);
	return nr;
}

// A CPU's idle task: a kernel thread that shares the boot pid 0 and is
// never queued; the CPU starts on its stack and runs the idle loop.
task_struct *fork_idle(int cpu)
{
	kernel_clone_args args = {
		.flags = CF_VM,
		.pidfd = nullptr,
		.child_tid = nullptr,
		.parent_tid = nullptr,
		.exit_signal = 0,
		.stack = 0,
		.stack_size = 0,
		.tls = 0,
		.set_tid = nullptr,
		.set_tid_size = 0,
		.cgroup = 0,
		.io_thread = 0,
	};
	task_struct *task = copy_process(&boot_pid, 0, -1, &args);
	if (!IS_ERR(task))
		init_idle(task, cpu);
	return task;
}

pid_t kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	kernel_clone_args args = {
		.flags = ((flags & ~CF_SIGNAL_MASK) | CF_VM | CF_UNTRACED),
		.pidfd = nullptr,
		.child_tid = nullptr,
		.parent_tid = nullptr,
		.exit_signal = (int)(flags & CF_SIGNAL_MASK),
		.stack = (unsigned long)fn,
		.stack_size = (unsigned long)arg,
		.tls = 0,
		.set_tid = nullptr,
		.set_tid_size = 0,
		.cgroup = 0,
		.io_thread = 0,
	};
	return kernel_clone(&args);
}

void __set_task_comm(task_struct *tsk, const char *from, bool)
{
	spin_guard g(&tsk->alloc_lock);
	strscpy_pad(tsk->comm, from, sizeof(tsk->comm));
}

} // namespace zorka
