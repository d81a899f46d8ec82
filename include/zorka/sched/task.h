// Creating, counting and releasing tasks.
#pragma once

#include <zorka/sched.h>
#include <zorka/types.h>

namespace zorka {

// Clone flags.
constexpr u64 CF_SIGNAL_MASK = 0xff;
constexpr u64 CF_VM = 0x100;
constexpr u64 CF_FS = 0x200;
constexpr u64 CF_FILES = 0x400;
constexpr u64 CF_SIGHAND = 0x800;
constexpr u64 CF_PIDFD = 0x1000;
constexpr u64 CF_PTRACE = 0x2000;
constexpr u64 CF_VFORK = 0x4000;
constexpr u64 CF_PARENT = 0x8000;
constexpr u64 CF_THREAD = 0x10000;
constexpr u64 CF_NEWNS = 0x20000;
constexpr u64 CF_SETTLS = 0x80000;
constexpr u64 CF_DETACHED = 0x400000;
constexpr u64 CF_UNTRACED = 0x800000;
constexpr u64 CF_NEWUSER = 0x10000000;
constexpr u64 CF_NEWPID = 0x20000000;
constexpr u64 CF_IO = 0x80000000;

struct kernel_clone_args {
	u64 flags;
	int *pidfd;
	int *child_tid;
	int *parent_tid;
	int exit_signal;
	unsigned long stack;
	unsigned long stack_size;
	unsigned long tls;
	pid_t *set_tid;
	size_t set_tid_size;
	int cgroup;
	int io_thread;
};

extern int threads_live;
extern int threads_max;
extern unsigned long fork_total;

pid_t kernel_clone(kernel_clone_args *args);
pid_t kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
task_struct *fork_idle(int cpu);
task_struct *dup_task_struct(task_struct *orig, int node);
// Tear-down of the hotplug state "fork:vm_stack_cache": frees the CPU's
// cached stacks.
int free_vm_stack_cache(unsigned int cpu);
void fork_init();
void free_task(task_struct *tsk);
// The task-list lock (a plain lock until reader-writer spinlocks exist).
extern spinlock_t tasklist_lock;

// Architecture hooks.
int arch_dup_task_struct(task_struct *dst, task_struct *src);
// Frees the architecture's per-task state (the SVE register block).
void arch_release_task_struct(task_struct *tsk);
int copy_thread(unsigned long clone_flags, unsigned long stack_start, unsigned long stk_sz,
		task_struct *p, unsigned long tls);

} // namespace zorka
