// Entering and leaving hard-interrupt context (kernel/softirq.cpp).
//
// The interrupt entry brackets every handler with irq_enter/irq_exit: the
// hard-interrupt count goes up by 0x10000 and back down, and leaving the
// outermost level runs the softirqs raised meanwhile.
#pragma once

#include <zorka/preempt.h>

namespace zorka {

// RCU's notice of an interrupt taken on an idle CPU; the tick's hooks.
void irq_enter_rcu();
void irq_enter();
void irq_exit_rcu();
void irq_exit();

} // namespace zorka
