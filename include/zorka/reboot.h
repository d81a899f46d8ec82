// Halting, powering off and restarting the machine.
#pragma once

#include <zorka/notifier.h>

namespace zorka {

enum reboot_mode {
	REBOOT_UNDEFINED = -1,
	REBOOT_COLD = 0,
	REBOOT_WARM,
	REBOOT_HARD,
	REBOOT_SOFT,
	REBOOT_GPIO,
};

// How to restart, passed to the restart handlers; the mode a panic uses
// (REBOOT_UNDEFINED keeps reboot_mode).
extern enum reboot_mode reboot_mode;
extern enum reboot_mode panic_restart_mode;

// Registered by the firmware interface (PSCI) when it can power off.
extern void (*pm_power_off)();

// The restart handlers: an atomic chain, higher priority first, called
// with reboot_mode and the command; a handler that reset the machine
// does not return.
int register_restart_handler(notifier_block *nb);
int unregister_restart_handler(notifier_block *nb);
void do_kernel_restart(char *cmd);

[[noreturn]] void machine_power_off();
[[noreturn]] void machine_halt();
[[noreturn]] void machine_restart(char *cmd);
[[noreturn]] void kernel_power_off();
// Restart now: no notifiers, devices or helpers (after a panic).
[[noreturn]] void emergency_restart();

} // namespace zorka

extern "C" [[noreturn]] void machine_halt_loop();
