// The firmware behind the SMC and HVC call primitives: a test installs a
// handler; without one every call answers "not supported".
#include <array>
#include <functional>

#include "host_test.h"

#include <zorka/arm-smccc.h>

namespace {

zorka_test::firmware_fn firmware;

void dispatch(int conduit, unsigned long a0, unsigned long a1, unsigned long a2,
	      unsigned long a3, unsigned long a4, unsigned long a5, unsigned long a6,
	      unsigned long a7, zorka::arm_smccc_res *res)
{
	std::array<unsigned long, 4> r = {(unsigned long)-1, 0, 0, 0};
	if (firmware)
		r = firmware(conduit, {a0, a1, a2, a3, a4, a5, a6, a7});
	*res = {r[0], r[1], r[2], r[3]};
}

} // namespace

namespace zorka_test {

void set_firmware(firmware_fn fw)
{
	firmware = std::move(fw);
}

} // namespace zorka_test

extern "C" void __arm_smccc_smc(unsigned long a0, unsigned long a1, unsigned long a2,
				unsigned long a3, unsigned long a4, unsigned long a5,
				unsigned long a6, unsigned long a7, zorka::arm_smccc_res *res,
				zorka::arm_smccc_quirk *)
{
	dispatch(1, a0, a1, a2, a3, a4, a5, a6, a7, res);
}

extern "C" void __arm_smccc_hvc(unsigned long a0, unsigned long a1, unsigned long a2,
				unsigned long a3, unsigned long a4, unsigned long a5,
				unsigned long a6, unsigned long a7, zorka::arm_smccc_res *res,
				zorka::arm_smccc_quirk *)
{
	dispatch(2, a0, a1, a2, a3, a4, a5, a6, a7, res);
}

namespace zorka {

// What the firmware interface registers for powering off (kernel/reboot.cpp
// in the kernel).
void (*pm_power_off)() = nullptr;

} // namespace zorka
