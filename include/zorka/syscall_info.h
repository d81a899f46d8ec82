// The system call a task is in, as process-information files report it.
#pragma once

#include <uapi/zorka/seccomp.h>

namespace zorka {

struct task_struct;
using ::seccomp_data;
static_assert(sizeof(seccomp_data) == 64);

struct syscall_info {
	u64 sp;
	seccomp_data data;
};

// 0 with info filled in, or -EAGAIN when target ran (or runs) meanwhile.
// info->data.nr is -1 when the task is not in a system call; arch is left
// to the caller.
[[nodiscard]] int task_current_syscall(task_struct *target, syscall_info *info);

} // namespace zorka
