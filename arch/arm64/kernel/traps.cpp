// Reporting of unexpected exceptions (first form, until the real vectors).
#include <asm/sysreg.h>
#include <zorka/printk.h>
#include <zorka/reboot.h>

namespace zorka {

namespace {

constexpr const char *vector_slot_names[16] = {
	"EL1t sync", "EL1t IRQ", "EL1t FIQ", "EL1t SError",
	"EL1h sync", "EL1h IRQ", "EL1h FIQ", "EL1h SError",
	"EL0 64-bit sync", "EL0 64-bit IRQ", "EL0 64-bit FIQ", "EL0 64-bit SError",
	"EL0 32-bit sync", "EL0 32-bit IRQ", "EL0 32-bit FIQ", "EL0 32-bit SError",
};

bool in_unexpected_exception;

} // namespace

extern "C" [[noreturn]] void unexpected_exception(unsigned long slot)
{
	u64 esr = read_sysreg(esr_el1);
	u64 elr = read_sysreg(elr_el1);
	u64 far = read_sysreg(far_el1);

	// A fault while reporting a fault: power off without another word.
	if (!in_unexpected_exception) {
		in_unexpected_exception = true;
		printk(KERN_EMERG "Unexpected exception: %s, class 0x%02lx (ESR 0x%08lx)\n",
		       vector_slot_names[slot & 15], (esr >> ESR_ELx_EC_SHIFT) & ESR_ELx_EC_MASK, esr);
		printk(KERN_EMERG "ELR 0x%016lx FAR 0x%016lx\n", elr, far);
	}
	machine_power_off();
}

} // namespace zorka
