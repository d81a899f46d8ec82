// The end-of-stack marker the overflow checks compare with.
//
// First form: tasks (and the initial task's record) come with process
// management; until then there is no stack end to mark.
#pragma once

namespace zorka {

constexpr unsigned int STACK_END_MAGIC = 0x57ac6e9d;

inline void set_task_stack_end_magic() {}

} // namespace zorka
