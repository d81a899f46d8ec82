// PSCI: the conduit and version from the device tree, the call table, the
// feature probes and the power-off and restart calls.
#define pr_fmt(fmt) "psci: " fmt

#include <asm/smp_plat.h>
#include <zorka/arm-smccc.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/of.h>
#include <zorka/printk.h>
#include <zorka/psci.h>
#include <zorka/reboot.h>
#include <zorka/string.h>

namespace zorka {

constinit psci_operations psci_ops = {};

namespace {

using psci_fn = unsigned long (*)(unsigned long, unsigned long, unsigned long, unsigned long);

constinit psci_fn invoke_psci_fn = nullptr;
constinit arm_smccc_conduit psci_conduit = SMCCC_CONDUIT_NONE;
constinit u32 psci_suspend_features = 0;
constinit int psci_tos_cpu = -1;
constinit bool psci_has_reset2 = false;
constinit bool psci_system_suspend_supported = false;
constinit psci_0_1_function_ids psci_0_1_ids = {};

// Restart modes, as the restart chain passes them.
constexpr int REBOOT_WARM = 1;
constexpr int REBOOT_SOFT = 3;

// The restart chain does not exist yet: restarts reach psci_sys_reset
// directly (machine_restart).
void register_psci_restart() {}

unsigned long __invoke_psci_fn_hvc(unsigned long fn, unsigned long a1, unsigned long a2,
				   unsigned long a3)
{
	arm_smccc_res res;
	__arm_smccc_hvc(fn, a1, a2, a3, 0, 0, 0, 0, &res, nullptr);
	return res.a0;
}

unsigned long __invoke_psci_fn_smc(unsigned long fn, unsigned long a1, unsigned long a2,
				   unsigned long a3)
{
	arm_smccc_res res;
	__arm_smccc_smc(fn, a1, a2, a3, 0, 0, 0, 0, &res, nullptr);
	return res.a0;
}

// Results are 32-bit values in a 64-bit register.
int call(u32 fn, unsigned long a1 = 0, unsigned long a2 = 0, unsigned long a3 = 0)
{
	return (int)invoke_psci_fn(fn, a1, a2, a3);
}

u32 psci_0_1_get_version()
{
	return PSCI_VERSION(0, 1);
}

u32 psci_0_2_get_version()
{
	return (u32)invoke_psci_fn(PSCI_0_2_FN_PSCI_VERSION, 0, 0, 0);
}

// No vendor module can attach to the restricted hooks in this build: the
// suspend is never denied and no CPU is named by a hook.
void velmora_rvh_psci_cpu_suspend(u32, bool *) {}
void velmora_rvh_psci_tos_resident_on(int, bool *) {}

int __psci_cpu_suspend(u32 fn, u32 state, unsigned long entry_point)
{
	bool deny = false;
	velmora_rvh_psci_cpu_suspend(state, &deny);
	if (deny)
		return -EPERM;
	return psci_status_to_errno(call(fn, state, entry_point));
}

int psci_0_1_cpu_suspend(u32 state, unsigned long entry_point)
{
	return __psci_cpu_suspend(psci_0_1_ids.cpu_suspend, state, entry_point);
}

int psci_0_2_cpu_suspend(u32 state, unsigned long entry_point)
{
	return __psci_cpu_suspend(PSCI_0_2_FN64_CPU_SUSPEND, state, entry_point);
}

int psci_0_1_cpu_off(u32 state)
{
	return psci_status_to_errno(call(psci_0_1_ids.cpu_off, state));
}

int psci_0_2_cpu_off(u32 state)
{
	return psci_status_to_errno(call(PSCI_0_2_FN_CPU_OFF, state));
}

int psci_0_1_cpu_on(unsigned long cpuid, unsigned long entry_point)
{
	return psci_status_to_errno(call(psci_0_1_ids.cpu_on, cpuid, entry_point));
}

int psci_0_2_cpu_on(unsigned long cpuid, unsigned long entry_point)
{
	return psci_status_to_errno(call(PSCI_0_2_FN64_CPU_ON, cpuid, entry_point));
}

int psci_0_1_migrate(unsigned long cpuid)
{
	return psci_status_to_errno(call(psci_0_1_ids.migrate, cpuid));
}

int psci_0_2_migrate(unsigned long cpuid)
{
	return psci_status_to_errno(call(PSCI_0_2_FN64_MIGRATE, cpuid));
}

int psci_affinity_info(unsigned long target_affinity, unsigned long lowest_affinity_level)
{
	return call(PSCI_0_2_FN64_AFFINITY_INFO, target_affinity, lowest_affinity_level);
}

int psci_migrate_info_type()
{
	return call(PSCI_0_2_FN_MIGRATE_INFO_TYPE);
}

unsigned long psci_migrate_info_up_cpu()
{
	return invoke_psci_fn(PSCI_0_2_FN64_MIGRATE_INFO_UP_CPU, 0, 0, 0);
}

int psci_features(u32 fn)
{
	return call(PSCI_1_0_FN_PSCI_FEATURES, fn);
}

void psci_sys_poweroff()
{
	invoke_psci_fn(PSCI_0_2_FN_SYSTEM_OFF, 0, 0, 0);
}

int get_set_conduit_method(const device_node *np)
{
	pr_info("probing for conduit method from DT.\n");
	int len;
	const char *method = (const char *)of_get_property(np, "method", &len);
	if (!method || len <= 0 || strnlen(method, (size_t)len) == (size_t)len) {
		pr_warn("missing \"method\" property\n");
		return -ENXIO;
	}
	if (!strcmp("hvc", method)) {
		invoke_psci_fn = __invoke_psci_fn_hvc;
		psci_conduit = SMCCC_CONDUIT_HVC;
	} else if (!strcmp("smc", method)) {
		invoke_psci_fn = __invoke_psci_fn_smc;
		psci_conduit = SMCCC_CONDUIT_SMC;
	} else {
		pr_warn("invalid \"method\" property: %s\n", method);
		return -EINVAL;
	}
	return 0;
}

void psci_0_2_set_functions()
{
	pr_info("Using standard PSCI v0.2 function IDs\n");
	psci_ops = {
		.get_version = psci_0_2_get_version,
		.cpu_suspend = psci_0_2_cpu_suspend,
		.cpu_off = psci_0_2_cpu_off,
		.cpu_on = psci_0_2_cpu_on,
		.migrate = psci_0_2_migrate,
		.affinity_info = psci_affinity_info,
		.migrate_info_type = psci_migrate_info_type,
	};
	register_psci_restart();
	pm_power_off = psci_sys_poweroff;
}

void psci_init_migrate()
{
	int type = psci_ops.migrate_info_type();
	if (type == PSCI_0_2_TOS_MP) {
		pr_info("Trusted OS migration not required\n");
		return;
	}
	if (type == PSCI_RET_NOT_SUPPORTED) {
		pr_info("MIGRATE_INFO_TYPE not supported.\n");
		return;
	}
	if (type != PSCI_0_2_TOS_UP_MIGRATE && type != PSCI_0_2_TOS_UP_NO_MIGRATE) {
		pr_err("MIGRATE_INFO_TYPE returned unknown type (%d)\n", type);
		return;
	}
	unsigned long cpuid = psci_migrate_info_up_cpu();
	if (cpuid & ~MPIDR_HWID_BITMASK) {
		pr_warn("MIGRATE_INFO_UP_CPU reported invalid physical ID (0x%lx)\n", cpuid);
		return;
	}
	psci_tos_cpu = -1;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		if (cpu_logical_map(cpu) == cpuid) {
			psci_tos_cpu = (int)cpu;
			break;
		}
	}
	pr_info("Trusted OS resident on physical CPU 0x%lx\n", cpuid);
}

void psci_init_smccc()
{
	u32 ver = ARM_SMCCC_VERSION_1_0;
	if (psci_features(ARM_SMCCC_VERSION_FUNC_ID) != PSCI_RET_NOT_SUPPORTED) {
		u32 answer = (u32)invoke_psci_fn(ARM_SMCCC_VERSION_FUNC_ID, 0, 0, 0);
		if (answer > ARM_SMCCC_VERSION_1_0) {
			arm_smccc_version_init(answer, psci_conduit);
			ver = answer;
		}
	}
	pr_info("SMC Calling Convention v%d.%d\n", ver >> 16, ver & 0xffff);
}

void psci_init_cpu_suspend()
{
	int feature = psci_features(PSCI_0_2_FN64_CPU_SUSPEND);
	if (feature != PSCI_RET_NOT_SUPPORTED)
		psci_suspend_features = (u32)feature;
}

// Suspend to memory needs the system-sleep core, which does not exist yet:
// the firmware's support is recorded for it.
void psci_init_system_suspend()
{
	psci_system_suspend_supported =
		psci_features(PSCI_1_0_FN64_SYSTEM_SUSPEND) != PSCI_RET_NOT_SUPPORTED;
}

void psci_init_system_reset2()
{
	if (psci_features(PSCI_1_1_FN64_SYSTEM_RESET2) != PSCI_RET_NOT_SUPPORTED)
		psci_has_reset2 = true;
}

int psci_probe()
{
	u32 ver = psci_0_2_get_version();
	pr_info("PSCIv%d.%d detected in firmware.\n", ver >> 16, ver & 0xffff);
	if ((ver >> 16) == 0 && (ver & 0xffff) < 2) {
		pr_err("Conflicting PSCI version detected.\n");
		return -EINVAL;
	}
	psci_0_2_set_functions();
	psci_init_migrate();
	if (ver >= PSCI_VERSION(1, 0)) {
		psci_init_smccc();
		psci_init_cpu_suspend();
		psci_init_system_suspend();
		psci_init_system_reset2();
		kvm_init_hyp_services();
	}
	return 0;
}

bool psci_power_state_is_powerdown(u32 state)
{
	if (psci_suspend_features & PSCI_1_0_FEATURES_CPU_SUSPEND_PF_EXT)
		return state & (1u << PSCI_1_0_EXT_POWER_STATE_TYPE_SHIFT);
	return state & (1u << PSCI_0_2_POWER_STATE_TYPE_SHIFT);
}

} // namespace

int psci_status_to_errno(int err)
{
	switch (err) {
	case PSCI_RET_SUCCESS:
		return 0;
	case PSCI_RET_NOT_SUPPORTED:
		return -EOPNOTSUPP;
	case PSCI_RET_INVALID_PARAMS:
		return -EINVAL;
	case PSCI_RET_DENIED:
		return -EPERM;
	default:
		return -EINVAL;
	}
}

// Restart: the warm and soft modes use SYSTEM_RESET2 where the firmware
// has it.
void psci_sys_reset(int mode)
{
	if ((mode == REBOOT_WARM || mode == REBOOT_SOFT) && psci_has_reset2)
		invoke_psci_fn(PSCI_1_1_FN64_SYSTEM_RESET2, 0, 0, 0);
	else
		invoke_psci_fn(PSCI_0_2_FN_SYSTEM_RESET, 0, 0, 0);
}

int psci_0_1_init(const device_node *np)
{
	int err = get_set_conduit_method(np);
	if (err)
		return err;
	pr_info("Using PSCI v0.1 Function IDs from DT\n");
	psci_ops.get_version = psci_0_1_get_version;
	u32 id;
	if (!of_property_read_u32(np, "cpu_suspend", &id)) {
		psci_0_1_ids.cpu_suspend = id;
		psci_ops.cpu_suspend = psci_0_1_cpu_suspend;
	}
	if (!of_property_read_u32(np, "cpu_off", &id)) {
		psci_0_1_ids.cpu_off = id;
		psci_ops.cpu_off = psci_0_1_cpu_off;
	}
	if (!of_property_read_u32(np, "cpu_on", &id)) {
		psci_0_1_ids.cpu_on = id;
		psci_ops.cpu_on = psci_0_1_cpu_on;
	}
	if (!of_property_read_u32(np, "migrate", &id)) {
		psci_0_1_ids.migrate = id;
		psci_ops.migrate = psci_0_1_migrate;
	}
	return 0;
}

int psci_0_2_init(const device_node *np)
{
	int err = get_set_conduit_method(np);
	if (err)
		return err;
	return psci_probe();
}

int psci_1_0_init(const device_node *np)
{
	int err = psci_0_2_init(np);
	if (err)
		return err;
	if (psci_has_osi_support()) {
		pr_info("OSI mode supported.\n");
		// The system starts in platform-coordinated mode.
		psci_set_osi_mode(false);
	}
	return 0;
}

int psci_dt_init()
{
	using psci_initcall_t = int (*)(const device_node *);
	static constexpr of_device_id psci_of_match[] = {
		{"", "", "arm,psci", (const void *)psci_0_1_init},
		{"", "", "arm,psci-0.2", (const void *)psci_0_2_init},
		{"", "", "arm,psci-1.0", (const void *)psci_1_0_init},
		{},
	};
	const of_device_id *match;
	device_node *np = of_find_matching_node_and_match(nullptr, psci_of_match, &match);
	if (!np || !of_device_is_available(np))
		return -ENODEV;
	return ((psci_initcall_t)match->data)(np);
}

int psci_cpu_suspend_enter(u32 state)
{
	if (!psci_power_state_is_powerdown(state))
		return psci_ops.cpu_suspend(state, 0);
	// A power-down state loses the CPU's context: entering it needs the
	// architecture's context save and resume path, which is not built yet.
	return -EOPNOTSUPP;
}

bool psci_power_state_is_valid(u32 state)
{
	u32 valid = (psci_suspend_features & PSCI_1_0_FEATURES_CPU_SUSPEND_PF_EXT)
			    ? PSCI_1_0_EXT_POWER_STATE_MASK
			    : PSCI_0_2_POWER_STATE_MASK;
	return !(state & ~valid);
}

bool psci_has_osi_support()
{
	return psci_suspend_features & PSCI_1_0_FEATURES_CPU_SUSPEND_PF_OSI;
}

int psci_set_osi_mode(bool enable)
{
	return psci_status_to_errno(call(PSCI_1_0_FN_SET_SUSPEND_MODE, enable ? 1 : 0));
}

bool psci_tos_resident_on(int cpu)
{
	bool resident = false;
	velmora_rvh_psci_tos_resident_on(cpu, &resident);
	return resident || cpu == psci_tos_cpu;
}

psci_0_1_function_ids get_psci_0_1_function_ids()
{
	return psci_0_1_ids;
}

void psci_reset_for_test()
{
	psci_ops = {};
	invoke_psci_fn = nullptr;
	psci_conduit = SMCCC_CONDUIT_NONE;
	psci_suspend_features = 0;
	psci_tos_cpu = -1;
	psci_has_reset2 = false;
	psci_system_suspend_supported = false;
	psci_0_1_ids = {};
	pm_power_off = nullptr;
}

} // namespace zorka
