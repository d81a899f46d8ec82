// Tasks, least form: only what exception entry and oops reports need until
// the scheduler exists. There is one task, the boot CPU's `init_task`
// (process 0, "swapper/0"), running on `init_stack`.
#pragma once

#include <asm/thread_info.h>
#include <zorka/refcount.h>
#include <zorka/types.h>

namespace zorka {

constexpr int TASK_COMM_LEN = 16;

// task_struct::flags
constexpr unsigned int PF_KTHREAD = 0x00200000;

// Run states (bits of __state).
constexpr unsigned int TASK_RUNNING = 0x0000;
constexpr unsigned int TASK_INTERRUPTIBLE = 0x0001;
constexpr unsigned int TASK_UNINTERRUPTIBLE = 0x0002;
constexpr unsigned int TASK_PARKED = 0x0040;
constexpr unsigned int TASK_WAKEKILL = 0x0100;
constexpr unsigned int TASK_NOLOAD = 0x0400;
constexpr unsigned int TASK_KILLABLE = TASK_WAKEKILL | TASK_UNINTERRUPTIBLE;
constexpr unsigned int TASK_NORMAL = TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE;
constexpr unsigned int TASK_IDLE = TASK_UNINTERRUPTIBLE | TASK_NOLOAD;

constexpr int MAX_RT_PRIO = 100;
constexpr int DEFAULT_PRIO = 120;

// A deferred wake queue: `next` is 1 at the end of a queue (so a node is
// free only while it is null).
struct wake_q_node {
	wake_q_node *next;
};

struct wake_q_head {
	wake_q_node *first;
	wake_q_node **lastp;
	int count;
};

#define WAKE_Q_TAIL ((::zorka::wake_q_node *)1)
#define DEFINE_WAKE_Q(name) ::zorka::wake_q_head name = {WAKE_Q_TAIL, &name.first, 0}

struct task_struct {
	// First, so that the task pointer in SP_EL0 addresses it.
	thread_info thread_info;
	u32 __state;
	void *stack;
	refcount_t usage;
	unsigned int flags;
	int on_cpu;
	int prio;
	unsigned in_iowait : 1;
	int pid;
	char comm[TASK_COMM_LEN];
	wake_q_node wake_q;
	int wake_q_count;
};
static_assert(__builtin_offsetof(task_struct, thread_info) == 0);

extern task_struct init_task __asm__("init_task");

[[noreturn]] void do_exit(long code);
void force_sig_fault(int sig, int code, unsigned long addr);
void dump_stack();
void dump_stack_lvl(const char *log_lvl);
void show_regs_print_info(const char *log_lvl);

#ifndef ZORKA_HOST
inline task_struct *get_current()
{
	unsigned long sp_el0;
	__asm__("mrs %0, sp_el0" : "=r"(sp_el0));
	return (task_struct *)sp_el0;
}
#define current (::zorka::get_current())
#else
// Host tests: every thread is a task of its own (tests/host/sched.cpp).
task_struct *get_current();
#define current (::zorka::get_current())
#endif

inline bool test_tsk_thread_flag(const task_struct *t, unsigned int bit)
{
	return (__atomic_load_n(&t->thread_info.flags, __ATOMIC_RELAXED) >> bit) & 1;
}
inline void set_tsk_thread_flag(task_struct *t, unsigned int bit)
{
	__atomic_fetch_or(&t->thread_info.flags, 1UL << bit, __ATOMIC_RELAXED);
}
inline void clear_tsk_thread_flag(task_struct *t, unsigned int bit)
{
	__atomic_fetch_and(&t->thread_info.flags, ~(1UL << bit), __ATOMIC_RELAXED);
}
inline bool test_tsk_need_resched(const task_struct *t) { return test_tsk_thread_flag(t, THREAD_FLAG_RESCHED); }
inline bool signal_pending(const task_struct *t) { return test_tsk_thread_flag(t, THREAD_FLAG_SIGNAL); }
inline bool need_resched() { return test_tsk_need_resched(current); }

#define __set_current_state(state) WRITE_ONCE(current->__state, (state))
#define set_current_state(state)                                  \
	do {                                                      \
		WRITE_ONCE(current->__state, (state));            \
		__atomic_thread_fence(__ATOMIC_SEQ_CST);          \
	} while (0)

inline task_struct *get_task_struct(task_struct *t)
{
	refcount_inc(&t->usage);
	return t;
}
void __put_task_struct(task_struct *t);
inline void put_task_struct(task_struct *t)
{
	if (refcount_dec_and_test(&t->usage))
		__put_task_struct(t);
}

void schedule();
void schedule_preempt_disabled();
int try_to_wake_up(task_struct *p, unsigned int state, int wake_flags);
int wake_up_process(task_struct *p);
void wake_q_add(wake_q_head *head, task_struct *task);
void wake_q_add_safe(wake_q_head *head, task_struct *task);
void wake_up_q(wake_q_head *head);

inline void wake_q_init(wake_q_head *head)
{
	head->first = WAKE_Q_TAIL;
	head->lastp = &head->first;
	head->count = 0;
}

} // namespace zorka
