// The syndrome's name tables: exception classes and fault-status codes.
#include <asm/esr.h>

namespace zorka {

namespace {

struct class_name {
	u8 ec;
	const char *name;
};

constexpr class_name class_names[] = {
	{ 0x00, "Unknown/Uncategorized" }, { 0x01, "WFI/WFE" }, { 0x03, "CP15 MCR/MRC" },
	{ 0x04, "CP15 MCRR/MRRC" }, { 0x05, "CP14 MCR/MRC" }, { 0x06, "CP14 LDC/STC" },
	{ 0x07, "ASIMD" }, { 0x08, "CP10 MRC/VMRS" }, { 0x09, "PAC" }, { 0x0c, "CP14 MCRR/MRRC" },
	{ 0x0d, "BTI" }, { 0x0e, "PSTATE.IL" }, { 0x11, "SVC (AArch32)" }, { 0x12, "HVC (AArch32)" },
	{ 0x13, "SMC (AArch32)" }, { 0x15, "SVC (AArch64)" }, { 0x16, "HVC (AArch64)" },
	{ 0x17, "SMC (AArch64)" }, { 0x18, "MSR/MRS (AArch64)" }, { 0x19, "SVE" },
	{ 0x1a, "ERET/ERETAA/ERETAB" }, { 0x1c, "FPAC" }, { 0x1f, "EL3 IMP DEF" },
	{ 0x20, "IABT (lower EL)" }, { 0x21, "IABT (current EL)" }, { 0x22, "PC Alignment" },
	{ 0x24, "DABT (lower EL)" }, { 0x25, "DABT (current EL)" }, { 0x26, "SP Alignment" },
	{ 0x28, "FP (AArch32)" }, { 0x2c, "FP (AArch64)" }, { 0x2f, "SError" },
	{ 0x30, "Breakpoint (lower EL)" }, { 0x31, "Breakpoint (current EL)" },
	{ 0x32, "Software Step (lower EL)" }, { 0x33, "Software Step (current EL)" },
	{ 0x34, "Watchpoint (lower EL)" }, { 0x35, "Watchpoint (current EL)" },
	{ 0x38, "BKPT (AArch32)" }, { 0x3a, "Vector catch (AArch32)" }, { 0x3c, "BRK (AArch64)" },
};

struct class_table {
	const char *names[64];
};

constexpr class_table make_class_table()
{
	class_table t{};
	for (auto &n : t.names)
		n = "UNRECOGNIZED EC";
	for (const auto &c : class_names)
		t.names[c.ec] = c.name;
	return t;
}

constexpr class_table esr_class_str = make_class_table();

constexpr const char *fault_status_names[64] = {
	"ttbr address size fault", "level 1 address size fault", "level 2 address size fault",
	"level 3 address size fault", "level 0 translation fault", "level 1 translation fault",
	"level 2 translation fault", "level 3 translation fault", "unknown 8",
	"level 1 access flag fault", "level 2 access flag fault", "level 3 access flag fault",
	"unknown 12", "level 1 permission fault", "level 2 permission fault",
	"level 3 permission fault", "synchronous external abort", "synchronous tag check fault",
	"unknown 18", "unknown 19", "level 0 (translation table walk)",
	"level 1 (translation table walk)", "level 2 (translation table walk)",
	"level 3 (translation table walk)", "synchronous parity or ECC error", "unknown 25",
	"unknown 26", "unknown 27", "level 0 synchronous parity error (translation table walk)",
	"level 1 synchronous parity error (translation table walk)",
	"level 2 synchronous parity error (translation table walk)",
	"level 3 synchronous parity error (translation table walk)", "unknown 32",
	"alignment fault", "unknown 34", "unknown 35", "unknown 36", "unknown 37", "unknown 38",
	"unknown 39", "unknown 40", "unknown 41", "unknown 42", "unknown 43", "unknown 44",
	"unknown 45", "unknown 46", "unknown 47", "TLB conflict abort",
	"Unsupported atomic hardware update fault", "unknown 50", "unknown 51",
	"implementation fault (lockdown abort)", "implementation fault (unsupported exclusive)",
	"unknown 54", "unknown 55", "unknown 56", "unknown 57", "unknown 58", "unknown 59",
	"unknown 60", "section domain fault", "page domain fault", "unknown 63",
};

} // namespace

const char *esr_get_class_string(u64 esr)
{
	return esr_class_str.names[esr_class(esr)];
}

const char *esr_fault_status_name(u64 esr)
{
	return fault_status_names[esr & ESR_ELx_FSC];
}

} // namespace zorka
