// Audit classes: classification, and the registered class tables, shared
// by the host test and the in-kernel suite.
#include <zorka/audit.h>
#include <zorka/ktest_case.h>

namespace audit_cases {

using namespace zorka;

KCASE(audit, classify_by_abi)
{
	const int abi64 = (int)AUDIT_ARCH_AARCH64, abi32 = (int)AUDIT_ARCH_ARM;
	KEXPECT_EQ(audit_classify_arch(abi64), 0);
	KEXPECT_EQ(audit_classify_arch(abi32), 1);
	struct {
		int abi;
		unsigned int nr;
		int want;
	} cases[] = {
		{abi64, 56, 3}, {abi64, 221, 5}, {abi64, 281, 5}, {abi64, 63, 0}, {abi64, 5, 0},
		{abi32, 56, 1}, {abi32, 5, 2},   {abi32, 322, 3}, {abi32, 11, 5}, {abi32, 221, 1},
	};
	for (auto &c : cases)
		KEXPECT_EQ(audit_classify_syscall(c.abi, c.nr), c.want);
}

// The class tables as registered at start-up (the host test registers
// them itself; the kernel's initcall has run before the suites).
KCASE(audit, registered_classes)
{
	struct {
		int class_;
		unsigned int nr;
		bool in;
	} cases[] = {
		{AUDIT_CLASS_DIR_WRITE, 276, true},  {AUDIT_CLASS_DIR_WRITE, 56, false},
		{AUDIT_CLASS_WRITE, 34, true},       {AUDIT_CLASS_WRITE, 47, true},  // its own and the dir-write list
		{AUDIT_CLASS_WRITE_32, 382, true},   {AUDIT_CLASS_WRITE_32, 352, true},
		{AUDIT_CLASS_CHATTR_32, 330, true},  {AUDIT_CLASS_READ, 78, true},
		{AUDIT_CLASS_READ_32, 332, true},    {AUDIT_CLASS_SIGNAL, 130, true},
		{AUDIT_CLASS_SIGNAL_32, 238, true},  {AUDIT_CLASS_SIGNAL_32, 129, false},
		{AUDIT_CLASS_CHATTR, 37, true},      {AUDIT_CLASS_READ, 63, false},
	};
	for (auto &c : cases)
		KEXPECT_EQ(audit_match_class(c.class_, c.nr), c.in);
}

} // namespace audit_cases
