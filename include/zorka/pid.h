// Process identifiers: one counted `pid` object per number in use, listing
// the tasks that use it in each role. One pid namespace exists.
#pragma once

#include <zorka/idr.h>
#include <zorka/list.h>
#include <zorka/refcount.h>
#include <zorka/sched.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>
#include <zorka/wait.h>

namespace zorka {

struct pid_namespace;

struct upid {
	int nr;
	pid_namespace *ns;
};

struct pid {
	refcount_t count;
	unsigned int level;
	spinlock_t lock;
	hlist_head tasks[PIDTYPE_MAX];
	hlist_head inodes;
	wait_queue_head wait_pidfd;
	callback_head rcu;
	upid numbers[1];
};

struct pid_namespace {
	idr idr;
	callback_head rcu;
	// Allocated numbers, plus PIDNS_ADDING while the namespace admits members.
	unsigned int pid_allocated;
	task_struct *child_reaper;
	unsigned int level;
	pid_namespace *parent;
};

constexpr unsigned int PIDNS_ADDING = 1U << 31;
// Once the cursor has passed this, numbers below it are not handed out again.
constexpr int RESERVED_PIDS = 300;

extern pid_namespace init_pid_ns;
extern pid boot_pid;
extern int pid_max;
extern int pid_limit_floor;
extern int pid_limit_ceiling;

[[nodiscard]] pid *alloc_pid(pid_namespace *ns, const pid_t *set_tid, size_t set_tid_size);
void free_pid(pid *pid);
void put_pid(pid *pid);
inline pid *get_pid(pid *pid)
{
	if (pid)
		refcount_inc(&pid->count);
	return pid;
}
pid *find_pid_ns(int nr, pid_namespace *ns);
pid *find_vpid(int nr);
task_struct *pid_task(pid *pid, pid_type type);
task_struct *find_task_by_pid_ns(pid_t nr, pid_namespace *ns);
task_struct *find_task_by_vpid(pid_t nr);
pid_t pid_nr_ns(pid *pid, pid_namespace *ns);
inline pid_t pid_nr(pid *pid) { return pid ? pid->numbers[0].nr : 0; }
void attach_pid(task_struct *task, pid_type type);
void detach_pid(task_struct *task, pid_type type);
void disable_pid_allocation(pid_namespace *ns);
void pid_idr_init();

} // namespace zorka
