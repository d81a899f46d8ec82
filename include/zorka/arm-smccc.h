// The SMC Calling Convention: function identifiers, the conduit and the
// call primitives.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

// Identifier fields: fast call, 64-bit convention, owning entity.
constexpr u32 ARM_SMCCC_FAST_CALL = 1u << 31;
constexpr u32 ARM_SMCCC_SMC_64 = 1u << 30;
constexpr u32 ARM_SMCCC_OWNER_ARCH = 0;
constexpr u32 ARM_SMCCC_OWNER_STANDARD = 4;
constexpr u32 ARM_SMCCC_OWNER_VENDOR_HYP = 6;

constexpr u32 ARM_SMCCC_VERSION_1_0 = 0x10000;
constexpr u32 ARM_SMCCC_VERSION_1_1 = 0x10001;
constexpr u32 ARM_SMCCC_VERSION_1_2 = 0x10002;
constexpr u32 ARM_SMCCC_VERSION_1_3 = 0x10003;

constexpr u32 ARM_SMCCC_VERSION_FUNC_ID = 0x80000000;
constexpr u32 ARM_SMCCC_ARCH_FEATURES_FUNC_ID = 0x80000001;
constexpr u32 ARM_SMCCC_ARCH_SOC_ID = 0x80000002;
constexpr u32 ARM_SMCCC_TRNG_VERSION = 0x84000050;
constexpr u32 ARM_SMCCC_VENDOR_HYP_CALL_UID_FUNC_ID = 0x8600FF01;
constexpr u32 ARM_SMCCC_VENDOR_HYP_KVM_FEATURES_FUNC_ID = 0x86000000;
constexpr u32 ARM_SMCCC_ARCH_WORKAROUND_1 = 0x80008000;

constexpr long SMCCC_RET_SUCCESS = 0;
constexpr long SMCCC_RET_NOT_SUPPORTED = -1;
constexpr long SMCCC_RET_NOT_REQUIRED = -2;

// The function id bit that tells the firmware no live SVE state needs keeping.
constexpr u32 ARM_SMCCC_CALL_HINTS = 1u << 16;

// The published UID of the KVM hypervisor, as the four result words.
constexpr u32 ARM_SMCCC_VENDOR_HYP_UID_KVM_REG_0 = 0xB66FB428;
constexpr u32 ARM_SMCCC_VENDOR_HYP_UID_KVM_REG_1 = 0xE911C52E;
constexpr u32 ARM_SMCCC_VENDOR_HYP_UID_KVM_REG_2 = 0x564BCAA9;
constexpr u32 ARM_SMCCC_VENDOR_HYP_UID_KVM_REG_3 = 0x743A004D;

enum arm_smccc_conduit {
	SMCCC_CONDUIT_NONE = 0,
	SMCCC_CONDUIT_SMC = 1,
	SMCCC_CONDUIT_HVC = 2,
};

struct arm_smccc_res {
	unsigned long a0, a1, a2, a3;
};

struct arm_smccc_quirk {
	int id;
	union {
		unsigned long a6;
	} state;
};

// The firmware's calling-convention version and conduit, set once from the
// PSCI probe; read-only afterwards.
extern u32 smccc_fw_version;
extern arm_smccc_conduit smccc_fw_conduit;
extern bool smccc_trng_present;
extern bool smccc_sve_hint_enabled;

// The conduit for calls outside PSCI's own: none at version 1.0 or lower.
arm_smccc_conduit arm_smccc_1_1_get_conduit();
u32 arm_smccc_get_version();
// Records what the PSCI probe learnt of the convention.
void arm_smccc_version_init(u32 version, arm_smccc_conduit conduit);

// One call on the conduit; with none, a0 = -1 and nothing is issued.
arm_smccc_res smccc_conduit_call(u32 fn, unsigned long a1 = 0, unsigned long a2 = 0,
				 unsigned long a3 = 0, unsigned long a4 = 0, unsigned long a5 = 0,
				 unsigned long a6 = 0, unsigned long a7 = 0);

// KVM vendor-hypervisor services offered (bit n = service n).
bool kvm_arm_hyp_service_available(u32 func_id);
void kvm_init_hyp_services();

// The SoC identity device from version 1.2 firmware (a device initcall).
asmlinkage int smccc_soc_init();
void smccc_soc_exit();

} // namespace zorka

// The call primitives (assembly in the kernel).
extern "C" void __arm_smccc_smc(unsigned long a0, unsigned long a1, unsigned long a2,
				unsigned long a3, unsigned long a4, unsigned long a5,
				unsigned long a6, unsigned long a7, zorka::arm_smccc_res *res,
				zorka::arm_smccc_quirk *quirk);
extern "C" void __arm_smccc_hvc(unsigned long a0, unsigned long a1, unsigned long a2,
				unsigned long a3, unsigned long a4, unsigned long a5,
				unsigned long a6, unsigned long a7, zorka::arm_smccc_res *res,
				zorka::arm_smccc_quirk *quirk);
