// Process identifiers: allocation of the numbers, the `pid` objects and
// the links from them to the tasks using them.
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/err.h>
#include <zorka/pid.h>
#include <zorka/printk.h>
#include <zorka/rcupdate.h>
#include <zorka/slab.h>

namespace zorka {

constinit int pid_max = 32768;
constinit int pid_limit_floor = RESERVED_PIDS + 1;
constinit int pid_limit_ceiling = 4194304;

constinit pid_namespace init_pid_ns = {
	.idr = IDR_INIT(init_pid_ns.idr),
	.rcu = {nullptr, nullptr},
	.pid_allocated = PIDNS_ADDING,
	.child_reaper = nullptr,
	.level = 0,
	.parent = nullptr,
};

// The number 0 of the boot task and the idle threads.
constinit pid boot_pid = {
	.count = REFCOUNT_INIT(1),
	.level = 0,
	.lock = __SPIN_LOCK_UNLOCKED(boot_pid.lock),
	.tasks = {{nullptr}, {nullptr}, {nullptr}, {nullptr}},
	.inodes = {nullptr},
	.wait_pidfd = {__SPIN_LOCK_UNLOCKED(boot_pid.wait_pidfd.lock),
		       LIST_HEAD_INIT(boot_pid.wait_pidfd.head)},
	.rcu = {nullptr, nullptr},
	.numbers = {{0, &init_pid_ns}},
};

namespace {

constinit spinlock_t pid_numbers_lock = __SPIN_LOCK_UNLOCKED(pid_numbers_lock);

void delayed_put_pid(callback_head *rhp)
{
	put_pid(container_of(rhp, pid, rcu));
}

} // namespace

void put_pid(pid *pid)
{
	if (!pid)
		return;
	if (refcount_dec_and_test(&pid->count) && pid != &boot_pid)
		kfree(pid);
}

pid *alloc_pid(pid_namespace *ns, const pid_t *set_tid, size_t set_tid_size)
{
	if (set_tid_size > ns->level + 1)
		return ERR_PTR<pid>(-EINVAL);
	pid *p = (pid *)kzalloc(sizeof(pid), GFP_KERNEL);
	if (!p)
		return ERR_PTR<pid>(-ENOMEM);
	p->level = ns->level;

	int tid = 0;
	if (set_tid_size) {
		tid = set_tid[0];
		if (tid < 1 || tid >= pid_max || (tid != 1 && !ns->child_reaper)) {
			kfree(p);
			return ERR_PTR<pid>(-EINVAL);
		}
	}

	int nr;
	idr_preload(GFP_KERNEL);
	{
		irqsave_guard g(&pid_numbers_lock);
		if (tid) {
			nr = idr_alloc(&ns->idr, nullptr, tid, tid + 1, GFP_ATOMIC);
			if (nr == -ENOSPC)
				nr = -EEXIST;
		} else {
			int pid_min = 1;
			if ((int)idr_get_cursor(&ns->idr) > RESERVED_PIDS)
				pid_min = RESERVED_PIDS;
			nr = idr_alloc_cyclic(&ns->idr, nullptr, pid_min, pid_max, GFP_ATOMIC);
		}
	}
	idr_preload_end();
	if (nr < 0) {
		kfree(p);
		return ERR_PTR<pid>(nr == -ENOSPC ? -EAGAIN : nr);
	}
	p->numbers[0].nr = nr;
	p->numbers[0].ns = ns;

	p->count = REFCOUNT_INIT(1);
	spin_lock_init(&p->lock);
	for (int type = 0; type < PIDTYPE_MAX; ++type)
		INIT_HLIST_HEAD(&p->tasks[type]);
	INIT_HLIST_HEAD(&p->inodes);
	init_waitqueue_head(&p->wait_pidfd);

	{
		irqsave_guard g(&pid_numbers_lock);
		if (ns->pid_allocated & PIDNS_ADDING) {
			idr_replace(&ns->idr, p, (unsigned long)nr);
			ns->pid_allocated++;
			return p;
		}
		idr_remove(&ns->idr, (unsigned long)nr);
		if (ns->pid_allocated == PIDNS_ADDING)
			idr_set_cursor(&ns->idr, 0);
	}
	kfree(p);
	return ERR_PTR<pid>(-ENOMEM);
}

void free_pid(pid *pid)
{
	{
		irqsave_guard g(&pid_numbers_lock);
		pid_namespace *ns = pid->numbers[0].ns;
		switch (--ns->pid_allocated) {
		case 2:
		case 1:
			// The reaper may be waiting for the others to go; it is woken
			// with the process code's waiting.
			break;
		case PIDNS_ADDING:
			WARN_ON(ns->child_reaper);
			ns->pid_allocated = 0;
			break;
		}
		idr_remove(&ns->idr, (unsigned long)pid->numbers[0].nr);
	}
	call_rcu(&pid->rcu, delayed_put_pid);
}

void disable_pid_allocation(pid_namespace *ns)
{
	irqsave_guard g(&pid_numbers_lock);
	ns->pid_allocated &= ~PIDNS_ADDING;
}

pid *find_pid_ns(int nr, pid_namespace *ns)
{
	return (pid *)idr_find(&ns->idr, (unsigned long)nr);
}

pid *find_vpid(int nr)
{
	return find_pid_ns(nr, &init_pid_ns);
}

task_struct *pid_task(pid *pid, pid_type type)
{
	if (!pid || !pid->tasks[type].first)
		return nullptr;
	hlist_node *first = READ_ONCE(pid->tasks[type].first);
	return container_of(first, task_struct, pid_links[type]);
}

task_struct *find_task_by_pid_ns(pid_t nr, pid_namespace *ns)
{
	return pid_task(find_pid_ns(nr, ns), PIDTYPE_PID);
}

task_struct *find_task_by_vpid(pid_t nr)
{
	return find_task_by_pid_ns(nr, &init_pid_ns);
}

pid_t pid_nr_ns(pid *pid, pid_namespace *ns)
{
	if (pid && ns->level <= pid->level && pid->numbers[ns->level].ns == ns)
		return pid->numbers[ns->level].nr;
	return 0;
}

namespace {

pid **task_pid_ptr(task_struct *task, pid_type type)
{
	// Process-wide roles live in the signal state, which comes with the
	// process code; until then a task's one pid serves every role.
	(void)type;
	return &task->thread_pid;
}

} // namespace

void attach_pid(task_struct *task, pid_type type)
{
	pid *pid = *task_pid_ptr(task, type);
	hlist_add_head(&task->pid_links[type], &pid->tasks[type]);
}

void detach_pid(task_struct *task, pid_type type)
{
	pid *pid = *task_pid_ptr(task, type);
	hlist_del_init(&task->pid_links[type]);
	for (int tmp = PIDTYPE_MAX; --tmp >= 0;)
		if (pid->tasks[tmp].first)
			return;
	free_pid(pid);
}

void pid_idr_init()
{
	int possible = (int)num_possible_cpus();
	int want = 1024 * possible;
	if (want > pid_max)
		pid_max = want < pid_limit_ceiling ? want : pid_limit_ceiling;
	if (8 * possible > pid_limit_floor)
		pid_limit_floor = 8 * possible;
	pr_info("pid_max: default: %u minimum: %u\n", pid_max, pid_limit_floor);
}

} // namespace zorka
