// The SMC Calling Convention outside PSCI's own calls: the conduit rule,
// the firmware random-number probe, the KVM hypervisor services and the
// SoC identification.
#include <zorka/arm-smccc.h>
#include <zorka/compiler.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/sys_soc.h>

namespace zorka {

constinit u32 smccc_fw_version = ARM_SMCCC_VERSION_1_0;
constinit arm_smccc_conduit smccc_fw_conduit = SMCCC_CONDUIT_NONE;
constinit bool smccc_trng_present = false;
constinit bool smccc_sve_hint_enabled = false;

namespace {

// Bit n: KVM vendor-hypervisor service n is offered.
constinit u32 kvm_hyp_services_bitmap[4] = {};

bool smccc_probe_trng()
{
	arm_smccc_res res = smccc_conduit_call(ARM_SMCCC_TRNG_VERSION);
	return !(res.a0 & (1UL << 31)) && res.a0 >= ARM_SMCCC_VERSION_1_0;
}

} // namespace

arm_smccc_conduit arm_smccc_1_1_get_conduit()
{
	if (smccc_fw_version <= ARM_SMCCC_VERSION_1_0)
		return SMCCC_CONDUIT_NONE;
	return smccc_fw_conduit;
}

u32 arm_smccc_get_version()
{
	return smccc_fw_version;
}

void arm_smccc_version_init(u32 version, arm_smccc_conduit conduit)
{
	smccc_fw_version = version;
	smccc_fw_conduit = conduit;
	smccc_trng_present = smccc_probe_trng();
	smccc_sve_hint_enabled = version >= ARM_SMCCC_VERSION_1_3;
}

arm_smccc_res smccc_conduit_call(u32 fn, unsigned long a1, unsigned long a2, unsigned long a3,
				 unsigned long a4, unsigned long a5, unsigned long a6,
				 unsigned long a7)
{
	arm_smccc_res res = {};
	switch (arm_smccc_1_1_get_conduit()) {
	case SMCCC_CONDUIT_SMC:
		__arm_smccc_smc(fn, a1, a2, a3, a4, a5, a6, a7, &res, nullptr);
		break;
	case SMCCC_CONDUIT_HVC:
		__arm_smccc_hvc(fn, a1, a2, a3, a4, a5, a6, a7, &res, nullptr);
		break;
	default:
		res.a0 = (unsigned long)SMCCC_RET_NOT_SUPPORTED;
		break;
	}
	return res;
}

bool kvm_arm_hyp_service_available(u32 func_id)
{
	if (func_id >= 128)
		return false;
	return (kvm_hyp_services_bitmap[func_id / 32] >> (func_id % 32)) & 1;
}

void kvm_init_hyp_services()
{
	if (arm_smccc_1_1_get_conduit() != SMCCC_CONDUIT_HVC)
		return;
	arm_smccc_res res = smccc_conduit_call(ARM_SMCCC_VENDOR_HYP_CALL_UID_FUNC_ID);
	if (res.a0 != ARM_SMCCC_VENDOR_HYP_UID_KVM_REG_0 ||
	    res.a1 != ARM_SMCCC_VENDOR_HYP_UID_KVM_REG_1 ||
	    res.a2 != ARM_SMCCC_VENDOR_HYP_UID_KVM_REG_2 ||
	    res.a3 != ARM_SMCCC_VENDOR_HYP_UID_KVM_REG_3)
		return;

	res = smccc_conduit_call(ARM_SMCCC_VENDOR_HYP_KVM_FEATURES_FUNC_ID);
	kvm_hyp_services_bitmap[0] = (u32)res.a0;
	kvm_hyp_services_bitmap[1] = (u32)res.a1;
	kvm_hyp_services_bitmap[2] = (u32)res.a2;
	kvm_hyp_services_bitmap[3] = (u32)res.a3;
	pr_info("smccc: KVM: hypervisor services detected (0x%08lx 0x%08lx 0x%08lx 0x%08lx)\n",
		res.a3, res.a2, res.a1, res.a0);
	// No guest service (stolen time, PTP, ...) is set up from the bitmap
	// in this configuration.
}

// The function id, with the no-live-SVE-state hint when the firmware takes
// it. Whether the calling task has live SVE state is not tracked yet, so
// the hint is only given when the task cannot have any: never, for now.
extern "C" unsigned long smccc_sve_hint(unsigned long a0)
{
	return a0;
}

namespace {

constinit soc_device *soc_dev = nullptr;
constinit soc_device_attribute *soc_dev_attr = nullptr;
constinit char soc_id_string[20];
constinit char soc_revision_string[12];
constinit char soc_jep106_string[12];

// Results are 32-bit values in a 64-bit register.
bool smccc_failed(unsigned long v)
{
	return (s32)v < 0;
}

} // namespace

// The SoC's JEP106 identity and revision, from version 1.2 firmware.
asmlinkage int smccc_soc_init()
{
	if (smccc_fw_version < ARM_SMCCC_VERSION_1_2)
		return 0;
	if (smccc_fw_conduit == SMCCC_CONDUIT_NONE) {
		pr_err("SMCCC: SOC_ID: %s: invalid SMCCC conduit\n", "smccc_soc_init");
		return -EOPNOTSUPP;
	}
	arm_smccc_res res = smccc_conduit_call(ARM_SMCCC_ARCH_FEATURES_FUNC_ID, ARM_SMCCC_ARCH_SOC_ID);
	if ((s32)res.a0 == SMCCC_RET_NOT_SUPPORTED) {
		pr_info("SMCCC: SOC_ID: ARCH_SOC_ID not implemented, skipping ....\n");
		return 0;
	}
	if (smccc_failed(res.a0)) {
		pr_info("SMCCC: SOC_ID: ARCH_FEATURES(ARCH_SOC_ID) returned error: %lx\n", res.a0);
		return -EINVAL;
	}
	res = smccc_conduit_call(ARM_SMCCC_ARCH_SOC_ID, 0);
	if (smccc_failed(res.a0)) {
		pr_err("SMCCC: SOC_ID: ARCH_SOC_ID(0) returned error: %lx\n", res.a0);
		return -EINVAL;
	}
	u32 version = (u32)res.a0;
	res = smccc_conduit_call(ARM_SMCCC_ARCH_SOC_ID, 1);
	if (smccc_failed(res.a0)) {
		pr_err("SMCCC: SOC_ID: ARCH_SOC_ID(1) returned error: %lx\n", res.a0);
		return -EINVAL;
	}
	u32 revision = (u32)res.a0;

	soc_dev_attr = (soc_device_attribute *)kzalloc(sizeof(*soc_dev_attr), GFP_KERNEL);
	if (!soc_dev_attr)
		return -ENOMEM;
	snprintf(soc_revision_string, sizeof(soc_revision_string), "0x%08x", revision);
	snprintf(soc_jep106_string, sizeof(soc_jep106_string), "jep106:%02x%02x",
		 (version >> 24) & 0x7f, (version >> 16) & 0x7f);
	snprintf(soc_id_string, sizeof(soc_id_string), "%s:%04x", soc_jep106_string,
		 version & 0xffff);
	soc_dev_attr->soc_id = soc_id_string;
	soc_dev_attr->revision = soc_revision_string;
	soc_dev_attr->family = soc_jep106_string;

	soc_dev = soc_device_register(soc_dev_attr);
	if (IS_ERR(soc_dev)) {
		int err = (int)PTR_ERR(soc_dev);
		soc_dev = nullptr;
		kfree(soc_dev_attr);
		soc_dev_attr = nullptr;
		return err;
	}
	pr_info("SMCCC: SOC_ID: ID = %s Revision = %s\n", soc_dev_attr->soc_id,
		soc_dev_attr->revision);
	return 0;
}
#ifndef ZORKA_HOST
device_initcall(smccc_soc_init);
#endif

void smccc_soc_exit()
{
	if (soc_dev)
		soc_device_unregister(soc_dev);
	soc_dev = nullptr;
	kfree(soc_dev_attr);
	soc_dev_attr = nullptr;
}

} // namespace zorka
