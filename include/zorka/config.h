// Build-time configuration of this system.
#pragma once

// CPUs the kernel is built for: every CPU mask is one word.
#define NR_CPUS 32
// Timer ticks per second.
#define HZ 250
