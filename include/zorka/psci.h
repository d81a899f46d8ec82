// PSCI firmware interface.
#pragma once

#include <zorka/types.h>

namespace zorka {

constexpr u32 PSCI_0_2_FN_PSCI_VERSION = 0x84000000;
constexpr u32 PSCI_0_2_FN_SYSTEM_OFF = 0x84000008;
constexpr u32 PSCI_0_2_FN_SYSTEM_RESET = 0x84000009;
constexpr u32 PSCI_1_0_FN_PSCI_FEATURES = 0x8400000a;
constexpr u32 PSCI_1_1_FN64_SYSTEM_RESET2 = 0xc4000012;

enum class psci_conduit { none, smc, hvc };

extern psci_conduit psci_conduit_method;

// PSCI 0.2 and later have CPU_ON at a fixed function id: a conduit is
// all it takes.
inline bool psci_cpu_on_supported() { return psci_conduit_method != psci_conduit::none; }

// Reads the "method" of the device tree's PSCI node and registers power-off.
int psci_dt_init();

} // namespace zorka
