// Frame-record walks over the kernel's stacks.
#pragma once

#include <zorka/types.h>

namespace zorka {

struct pt_regs;
struct task_struct;

enum stack_type {
	STACK_TYPE_UNKNOWN,
	STACK_TYPE_TASK,
	STACK_TYPE_IRQ,
	STACK_TYPE_OVERFLOW,
	STACK_TYPE_SDEI_NORMAL,
	STACK_TYPE_SDEI_CRITICAL,
	__NR_STACK_TYPES
};

struct stackframe {
	unsigned long fp;
	unsigned long pc;
	unsigned long stacks_done[1];
	unsigned long prev_fp;
	stack_type prev_type;
};

// One stack a walk may use: [low, low + size). An empty one (size 0)
// matches nothing.
struct stack_info {
	unsigned long low;
	unsigned long size;
};

// The stacks one step may land on, and where the task's chain ends. The
// IRQ and overflow stacks are left empty unless the walk is of the current
// task in non-preemptible context.
struct unwind_stacks {
	stack_info stacks[__NR_STACK_TYPES];
	unsigned long final_fp;
};

void start_backtrace(stackframe *frame, unsigned long fp, unsigned long pc);
// One step over the given stacks: 0, -ENOENT at the final record, -EINVAL
// on a record that breaks the progress rules.
int unwind_frame_on(const unwind_stacks *stacks, stackframe *frame);
stack_type unwind_find_stack(const unwind_stacks *stacks, unsigned long fp);
unsigned long unwind_strip_pac(unsigned long pc);

int unwind_frame(task_struct *tsk, stackframe *frame);
void walk_stackframe(task_struct *tsk, stackframe *frame, bool (*fn)(void *, unsigned long),
		     void *data);
void arch_stack_walk(bool (*consume_entry)(void *cookie, unsigned long addr), void *cookie,
		     task_struct *task, pt_regs *regs);
void *return_address(unsigned int level);
void show_stack(task_struct *tsk, unsigned long *sp, const char *loglvl);

} // namespace zorka
