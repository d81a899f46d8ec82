// Panic and taint.
#pragma once

namespace zorka {

// Taint numbers.
constexpr unsigned TAINT_CPU_OUT_OF_SPEC = 2; // shown as 'S'
constexpr unsigned TAINT_FLAGS_COUNT = 18;

extern unsigned long tainted_mask;
extern int panic_on_oops;
extern int oops_in_progress;
extern int panic_timeout;
extern struct atomic_notifier_head panic_notifier_list;
void add_taint(unsigned flag);
const char *print_tainted();

[[noreturn]] void panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace zorka
