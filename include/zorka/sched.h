// Tasks, least form: only what exception entry and oops reports need until
// the scheduler exists. There is one task, the boot CPU's `init_task`
// (process 0, "swapper/0"), running on `init_stack`.
#pragma once

#include <asm/thread_info.h>
#include <zorka/types.h>

namespace zorka {

constexpr int TASK_COMM_LEN = 16;

// task_struct::flags
constexpr unsigned int PF_KTHREAD = 0x00200000;

struct task_struct {
	// First, so that the task pointer in SP_EL0 addresses it.
	thread_info thread_info;
	void *stack;
	unsigned int flags;
	int pid;
	char comm[TASK_COMM_LEN];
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
#endif

} // namespace zorka
