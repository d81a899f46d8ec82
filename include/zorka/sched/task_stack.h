// Kernel stacks of tasks and the end-of-stack marker the overflow checks
// compare with.
#pragma once

#include <zorka/sched.h>

namespace zorka {

constexpr unsigned int STACK_END_MAGIC = 0x57ac6e9d;

inline unsigned long *end_of_stack(const task_struct *p) { return (unsigned long *)p->stack; }

inline void set_task_stack_end_magic(task_struct *tsk) { *end_of_stack(tsk) = STACK_END_MAGIC; }

} // namespace zorka
