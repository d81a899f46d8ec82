// CPU capabilities as seen by code, and the early ID-register overrides.
//
// First form: no feature registers are read yet, so no capability is set and
// every alternative keeps its original instructions.
#pragma once

#include <asm/cpucaps.h>
#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

inline bool cpus_have_cap(unsigned int num)
{
	(void)num;
	return false;
}

inline bool cpus_have_const_cap(unsigned int num)
{
	return cpus_have_cap(num);
}

// A command-line override of ID-register fields: `mask` covers the fields
// set, `val` holds their values.
struct arm64_ftr_override {
	u64 val;
	u64 mask;
};

// Read with the MMU off by the EL2 stub and by CPUs that start later.
#ifndef ZORKA_HOST
extern "C" {
#endif
extern arm64_ftr_override id_aa64mmfr1_override;
extern arm64_ftr_override id_aa64pfr1_override;
extern arm64_ftr_override id_aa64isar1_override;
extern arm64_ftr_override kaslr_feature_override;
#ifndef ZORKA_HOST
}
#endif

// The "disabled" field of the kaslr pseudo-register.
constexpr unsigned KASLR_OVERRIDE_DISABLED_SHIFT = 0;

// Clears the overrides, parses the built-in and the boot loader's command
// lines, and cleans the results to the point of coherency.
asmlinkage void init_feature_override();

// Parses `builtin`, then `bootargs` (either may be null), into the overrides.
void parse_cmdline(const char *builtin, const char *bootargs);
// One line: options, with aliases expanded when `parse_aliases`.
void __parse_cmdline(const char *cmdline, bool parse_aliases);

extern const char builtin_cmdline[];

} // namespace zorka
