// Halting, powering off and restarting the machine.
#pragma once

namespace zorka {

// Registered by the firmware interface (PSCI) when it can power off.
extern void (*pm_power_off)();

[[noreturn]] void machine_power_off();
[[noreturn]] void machine_halt();
[[noreturn]] void kernel_power_off();

} // namespace zorka

extern "C" [[noreturn]] void machine_halt_loop();
