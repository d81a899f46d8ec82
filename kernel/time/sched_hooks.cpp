// STAND-INS for the scheduler, until it exists.
//
// Every definition here is weak: the scheduler's own definitions replace
// them at link time, and this file is deleted once they all exist.
#include <zorka/preempt.h>
#include <zorka/sched.h>
#include <zorka/smp.h>

#include "tick-internal.h"

namespace zorka {

__attribute__((weak)) void account_process_tick(task_struct *, int) {}
__attribute__((weak)) void account_idle_ticks(unsigned long) {}
__attribute__((weak)) void calc_global_load() {}
__attribute__((weak)) void calc_load_nohz_start() {}
__attribute__((weak)) void calc_load_nohz_stop() {}
__attribute__((weak)) void nohz_balance_enter_idle(int) {}
__attribute__((weak)) bool signal_pending_current() { return false; }

#ifdef ZORKA_HOST
// Host tests have no scheduler.
__attribute__((weak)) int get_nohz_timer_target() { return (int)smp_processor_id(); }
__attribute__((weak)) void wake_up_nohz_cpu(int) {}
__attribute__((weak)) unsigned int nr_iowait_cpu(int) { return 0; }
__attribute__((weak)) void scheduler_tick() {}
__attribute__((weak)) task_struct *time_current_task() { return nullptr; }
#else
__attribute__((weak)) task_struct *time_current_task() { return current; }
#endif

} // namespace zorka
