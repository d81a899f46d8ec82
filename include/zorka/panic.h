// Panic and taint.
#pragma once

namespace zorka {

extern unsigned long tainted_mask;
void add_taint(unsigned flag);

} // namespace zorka
