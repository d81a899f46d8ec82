// Panic and taint.
#pragma once

namespace zorka {

// Taint numbers.
constexpr unsigned TAINT_CPU_OUT_OF_SPEC = 4;

extern unsigned long tainted_mask;
void add_taint(unsigned flag);

// Least form: report and stop this CPU.
[[noreturn]] void panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace zorka
