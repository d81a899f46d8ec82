// PSCI: starting, stopping and suspending CPUs and powering the system
// off or restarting it through the firmware.
#pragma once

#include <zorka/arm-smccc.h>
#include <zorka/types.h>

namespace zorka {

struct device_node;

constexpr u32 PSCI_0_2_FN_PSCI_VERSION = 0x84000000;
constexpr u32 PSCI_0_2_FN64_CPU_SUSPEND = 0xC4000001;
constexpr u32 PSCI_0_2_FN_CPU_OFF = 0x84000002;
constexpr u32 PSCI_0_2_FN64_CPU_ON = 0xC4000003;
constexpr u32 PSCI_0_2_FN64_AFFINITY_INFO = 0xC4000004;
constexpr u32 PSCI_0_2_FN64_MIGRATE = 0xC4000005;
constexpr u32 PSCI_0_2_FN_MIGRATE_INFO_TYPE = 0x84000006;
constexpr u32 PSCI_0_2_FN64_MIGRATE_INFO_UP_CPU = 0xC4000007;
constexpr u32 PSCI_0_2_FN_SYSTEM_OFF = 0x84000008;
constexpr u32 PSCI_0_2_FN_SYSTEM_RESET = 0x84000009;
constexpr u32 PSCI_1_0_FN_PSCI_FEATURES = 0x8400000A;
constexpr u32 PSCI_1_0_FN64_SYSTEM_SUSPEND = 0xC400000E;
constexpr u32 PSCI_1_0_FN_SET_SUSPEND_MODE = 0x8400000F;
constexpr u32 PSCI_1_1_FN64_SYSTEM_RESET2 = 0xC4000012;

// Status codes.
constexpr int PSCI_RET_SUCCESS = 0;
constexpr int PSCI_RET_NOT_SUPPORTED = -1;
constexpr int PSCI_RET_INVALID_PARAMS = -2;
constexpr int PSCI_RET_DENIED = -3;
constexpr int PSCI_RET_ALREADY_ON = -4;
constexpr int PSCI_RET_ON_PENDING = -5;
constexpr int PSCI_RET_INTERNAL_FAILURE = -6;
constexpr int PSCI_RET_NOT_PRESENT = -7;
constexpr int PSCI_RET_DISABLED = -8;
constexpr int PSCI_RET_INVALID_ADDRESS = -9;

// AFFINITY_INFO answers.
constexpr int PSCI_0_2_AFFINITY_LEVEL_ON = 0;
constexpr int PSCI_0_2_AFFINITY_LEVEL_OFF = 1;
constexpr int PSCI_0_2_AFFINITY_LEVEL_ON_PENDING = 2;

// MIGRATE_INFO_TYPE answers.
constexpr int PSCI_0_2_TOS_UP_MIGRATE = 0;
constexpr int PSCI_0_2_TOS_UP_NO_MIGRATE = 1;
constexpr int PSCI_0_2_TOS_MP = 2;

// Power-state parameter: the PSCI 0.2 format and the extended one.
constexpr u32 PSCI_0_2_POWER_STATE_TYPE_SHIFT = 16;
constexpr u32 PSCI_0_2_POWER_STATE_MASK = 0x0301FFFF;
constexpr u32 PSCI_1_0_EXT_POWER_STATE_TYPE_SHIFT = 30;
constexpr u32 PSCI_1_0_EXT_POWER_STATE_MASK = 0x4FFFFFFF;
// CPU_SUSPEND feature word bits.
constexpr u32 PSCI_1_0_FEATURES_CPU_SUSPEND_PF_OSI = 1u << 0;
constexpr u32 PSCI_1_0_FEATURES_CPU_SUSPEND_PF_EXT = 1u << 1;

constexpr u32 PSCI_VERSION(u32 major, u32 minor)
{
	return (major << 16) | minor;
}

// Version 0.1's function ids, from the device tree (0 when absent).
struct psci_0_1_function_ids {
	u32 cpu_suspend;
	u32 cpu_on;
	u32 cpu_off;
	u32 migrate;
};

// Every other part reaches PSCI through this table; a member is null
// when the firmware does not offer the call.
struct psci_operations {
	u32 (*get_version)();
	int (*cpu_suspend)(u32 state, unsigned long entry_point);
	int (*cpu_off)(u32 state);
	int (*cpu_on)(unsigned long cpuid, unsigned long entry_point);
	int (*migrate)(unsigned long cpuid);
	int (*affinity_info)(unsigned long target_affinity, unsigned long lowest_affinity_level);
	int (*migrate_info_type)();
};

extern psci_operations psci_ops;

// -ENODEV without a PSCI node, else the matching version's set-up result.
int psci_dt_init();
// The set-up for each compatible string, given the PSCI node.
int psci_0_1_init(const device_node *np);
int psci_0_2_init(const device_node *np);
int psci_1_0_init(const device_node *np);

int psci_cpu_suspend_enter(u32 state);
bool psci_power_state_is_valid(u32 state);
bool psci_has_osi_support();
int psci_set_osi_mode(bool enable);
bool psci_tos_resident_on(int cpu);
psci_0_1_function_ids get_psci_0_1_function_ids();
int psci_status_to_errno(int err);

// CPU_ON is offered: secondary CPUs can be started through PSCI.
inline bool psci_cpu_on_supported()
{
	return psci_ops.cpu_on != nullptr;
}

// Forget everything the probe learnt (host tests start afresh).
void psci_reset_for_test();

} // namespace zorka
