// Start-up entry points and the command line.
#pragma once

#include <zorka/types.h>

namespace zorka {

constexpr size_t COMMAND_LINE_SIZE = 2048;

// Built-in arguments that come before the boot loader's.
constexpr const char CMDLINE_BUILTIN[] =
	"stack_depot_disable=on kasan.stacktrace=off kvm-arm.mode=protected cgroup_disable=pressure";

extern char boot_command_line[COMMAND_LINE_SIZE];

void setup_arch(char *cmdline, size_t size);
// The architecture's clocks and timers (arch/arm64/kernel/time.cpp).
void time_init();

} // namespace zorka

extern "C" void start_kernel();
