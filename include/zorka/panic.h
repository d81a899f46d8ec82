// Panic and taint.
#pragma once

namespace zorka {

// Taint numbers.
constexpr unsigned TAINT_CPU_OUT_OF_SPEC = 4;

extern unsigned long tainted_mask;
void add_taint(unsigned flag);

} // namespace zorka
