// PSCI, first form: the conduit from the device tree and system power-off.
#define pr_fmt(fmt) "psci: " fmt

#include <zorka/errno.h>
#include <zorka/of.h>
#include <zorka/printk.h>
#include <zorka/psci.h>
#include <zorka/reboot.h>
#include <zorka/string.h>

namespace zorka {

constinit psci_conduit psci_conduit_method = psci_conduit::none;

namespace {

// SMC Calling Convention: arguments in x0-x3, result in x0; x4-x17 may be
// clobbered by the firmware.
#define SMCCC_CALL(insn)							\
	register unsigned long r0 __asm__("x0") = fn;				\
	register unsigned long r1 __asm__("x1") = a1;				\
	register unsigned long r2 __asm__("x2") = a2;				\
	register unsigned long r3 __asm__("x3") = a3;				\
	__asm__ __volatile__(insn " #0"						\
			     : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3)		\
			     :							\
			     : "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11",	\
			       "x12", "x13", "x14", "x15", "x16", "x17", "memory"); \
	return r0

unsigned long psci_smc(unsigned long fn, unsigned long a1, unsigned long a2, unsigned long a3)
{
	SMCCC_CALL("smc");
}

unsigned long psci_hvc(unsigned long fn, unsigned long a1, unsigned long a2, unsigned long a3)
{
	SMCCC_CALL("hvc");
}

unsigned long invoke_psci_fn(unsigned long fn, unsigned long a1, unsigned long a2, unsigned long a3)
{
	switch (psci_conduit_method) {
	case psci_conduit::smc:
		return psci_smc(fn, a1, a2, a3);
	case psci_conduit::hvc:
		return psci_hvc(fn, a1, a2, a3);
	default:
		return (unsigned long)-1;
	}
}

void psci_sys_poweroff()
{
	invoke_psci_fn(PSCI_0_2_FN_SYSTEM_OFF, 0, 0, 0);
}

constinit bool psci_has_reset2 = false;

int psci_sys_reset(notifier_block *, unsigned long action, void *)
{
	if ((reboot_mode == REBOOT_WARM || reboot_mode == REBOOT_SOFT) && psci_has_reset2)
		// Reset type 0: the architectural warm reset; cookie 0.
		invoke_psci_fn(PSCI_1_1_FN64_SYSTEM_RESET2, 0, 0, 0);
	else
		invoke_psci_fn(PSCI_0_2_FN_SYSTEM_RESET, 0, 0, 0);
	return NOTIFY_DONE;
}

constinit notifier_block psci_restart_nb = { .notifier_call = psci_sys_reset, .next = nullptr,
					     .priority = 129 };

} // namespace

int psci_dt_init()
{
	static constexpr of_device_id psci_of_match[] = {
		{"", "", "arm,psci", nullptr},
		{"", "", "arm,psci-0.2", nullptr},
		{"", "", "arm,psci-1.0", nullptr},
		{},
	};
	device_node *np = of_find_matching_node(nullptr, psci_of_match);
	const char *method;
	if (!np || !of_device_is_available(np) || of_property_read_string(np, "method", &method)) {
		pr_warn("no PSCI node or method in the device tree\n");
		return -ENODEV;
	}
	if (!strcmp(method, "hvc")) {
		psci_conduit_method = psci_conduit::hvc;
	} else if (!strcmp(method, "smc")) {
		psci_conduit_method = psci_conduit::smc;
	} else {
		pr_warn("invalid \"method\" property: %s\n", method);
		return -EINVAL;
	}
	unsigned long ver = invoke_psci_fn(PSCI_0_2_FN_PSCI_VERSION, 0, 0, 0);
	pr_info("PSCIv%lu.%lu detected in firmware.\n", (ver >> 16) & 0xffff, ver & 0xffff);
	if (ver >= 0x10000 &&
	    (long)invoke_psci_fn(PSCI_1_0_FN_PSCI_FEATURES, PSCI_1_1_FN64_SYSTEM_RESET2, 0, 0) != -1)
		psci_has_reset2 = true;
	register_restart_handler(&psci_restart_nb);
	pm_power_off = psci_sys_poweroff;
	return 0;
}

} // namespace zorka
