// Early ID-register overrides: a handful of options read from the command
// line before the normal parameter parsing, when features such as the host
// extensions or address randomisation must be decided.
#include <asm/boot.h>
#include <asm/cpufeature.h>
#include <asm/sysreg.h>
#include <zorka/kstrtox.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#ifndef ZORKA_HOST
#include <asm/cacheflush.h>
#include <asm/setup.h>
#include <zorka/libfdt.h>
#include <zorka/setup.h>
#endif

namespace zorka {

constinit arm64_ftr_override id_aa64mmfr1_override = {};
constinit arm64_ftr_override id_aa64pfr1_override = {};
constinit arm64_ftr_override id_aa64isar1_override = {};
constinit arm64_ftr_override kaslr_feature_override = {};

#ifdef ZORKA_HOST
constinit bool host_kernel_in_hyp_mode = false;
#endif


namespace {

constexpr size_t FTR_DESC_NAME_LEN = 20;
constexpr size_t FTR_DESC_FIELD_LEN = 10;
constexpr size_t FTR_ALIAS_NAME_LEN = 30;
constexpr size_t FTR_ALIAS_OPTION_LEN = 80;
constexpr size_t OPTION_MAX = 256;

struct ftr_field {
	char name[FTR_DESC_FIELD_LEN];
	u8 shift;
	bool (*filter)(u64 val);
};

struct ftr_set_desc {
	char name[FTR_DESC_NAME_LEN];
	arm64_ftr_override *override;
	ftr_field fields[5];
};

// A CPU running at EL2 cannot give up the host extensions.
bool mmfr1_vh_filter(u64 val)
{
	return !(val == 0 && is_kernel_in_hyp_mode());
}

constexpr ftr_set_desc mmfr1 = {"id_aa64mmfr1", &id_aa64mmfr1_override,
				{{"vh", ID_AA64MMFR1_EL1_VH_SHIFT, mmfr1_vh_filter}, {}}};
constexpr ftr_set_desc pfr1 = {"id_aa64pfr1", &id_aa64pfr1_override,
			       {{"bt", ID_AA64PFR1_EL1_BT_SHIFT, nullptr},
				{"mte", ID_AA64PFR1_EL1_MTE_SHIFT, nullptr}, {}}};
constexpr ftr_set_desc isar1 = {"id_aa64isar1", &id_aa64isar1_override,
				{{"gpi", 28, nullptr}, {"gpa", 24, nullptr},
				 {"api", 8, nullptr}, {"apa", 4, nullptr}, {}}};
constexpr ftr_set_desc kaslr = {"kaslr", &kaslr_feature_override,
				{{"disabled", KASLR_OVERRIDE_DISABLED_SHIFT, nullptr}, {}}};

constexpr const ftr_set_desc *regs[] = {&mmfr1, &pfr1, &isar1, &kaslr};

struct ftr_alias {
	char alias[FTR_ALIAS_NAME_LEN];
	char feature[FTR_ALIAS_OPTION_LEN];
};

constexpr ftr_alias aliases[] = {
	{"kvm-arm.mode=nvhe", "id_aa64mmfr1.vh=0"},
	{"kvm-arm.mode=protected", "id_aa64mmfr1.vh=0"},
	{"arm64.nobti", "id_aa64pfr1.bt=0"},
	{"arm64.nopauth", "id_aa64isar1.gpi=0 id_aa64isar1.gpa=0 id_aa64isar1.api=0 id_aa64isar1.apa=0"},
	{"arm64.nomte", "id_aa64pfr1.mte=0"},
	{"nokaslr", "kaslr.disabled=1"},
};

// Parameter-style comparison of n characters: '-' and '_' are equal.
bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		char ca = a[i] == '-' ? '_' : a[i];
		char cb = b[i] == '-' ? '_' : b[i];
		if (ca != cb)
			return false;
	}
	return true;
}

bool parameq(const char *a, const char *b)
{
	size_t n = strlen(a);
	return n == strlen(b) && parameqn(a, b, n);
}

bool find_field(const char *cmdline, const ftr_set_desc *reg, int f, u64 *v)
{
	char opt[32];
	int len = snprintf(opt, sizeof(opt), "%s.%s=", reg->name, reg->fields[f].name);
	if (len < 0 || (size_t)len >= sizeof(opt))
		return false;
	if (strlen(cmdline) < (size_t)len || !parameqn(cmdline, opt, len))
		return false;
	const char *val = cmdline + len;
	if (*val == '+')
		val++;
	unsigned long long parsed;
	if (kstrtoull(val, 0, &parsed))
		return false;
	*v = parsed;
	return true;
}

void match_options(const char *cmdline)
{
	for (const ftr_set_desc *reg : regs) {
		for (int f = 0; reg->fields[f].name[0]; f++) {
			u64 shift = reg->fields[f].shift;
			u64 mask = 0xfUL << shift;
			u64 v;
			if (!find_field(cmdline, reg, f, &v))
				continue;
			// A refused value: all value bits set, mask clear, so that the
			// feature code reports the override as impossible.
			if (reg->fields[f].filter && !reg->fields[f].filter(v)) {
				reg->override->val |= mask;
				reg->override->mask &= ~mask;
				continue;
			}
			reg->override->val &= ~mask;
			reg->override->val |= (v << shift) & mask;
			reg->override->mask |= mask;
		}
	}
}

} // namespace

void __parse_cmdline(const char *cmdline, bool parse_aliases)
{
	for (;;) {
		while (*cmdline == ' ')
			cmdline++;
		size_t len = 0;
		while (cmdline[len] && cmdline[len] != ' ')
			len++;
		if (!len)
			return;
		char buf[OPTION_MAX];
		size_t n = len < OPTION_MAX - 1 ? len : OPTION_MAX - 1;
		memcpy(buf, cmdline, n);
		buf[n] = '\0';
		if (!strcmp(buf, "--"))
			return;
		match_options(buf);
		for (const ftr_alias &a : aliases)
			if (parse_aliases && parameq(buf, a.alias))
				__parse_cmdline(a.feature, false);
		cmdline += len;
	}
}

void parse_cmdline(const char *builtin, const char *bootargs)
{
	if (builtin)
		__parse_cmdline(builtin, true);
	if (bootargs && *bootargs)
		__parse_cmdline(bootargs, true);
}

#ifndef ZORKA_HOST

namespace {

const char *get_bootargs_cmdline()
{
	const void *fdt = get_early_fdt_ptr();
	if (!fdt)
		return nullptr;
	int node = fdt_path_offset(fdt, "/chosen");
	if (node < 0)
		return nullptr;
	const char *prop = (const char *)fdt_getprop(fdt, node, "bootargs", nullptr);
	if (!prop || !*prop)
		return nullptr;
	return prop;
}

} // namespace

asmlinkage void init_feature_override()
{
	for (const ftr_set_desc *reg : regs)
		*reg->override = {};
	parse_cmdline(CMDLINE_BUILTIN, get_bootargs_cmdline());
	for (const ftr_set_desc *reg : regs)
		dcache_clean_inval_poc((unsigned long)reg->override,
				       (unsigned long)(reg->override + 1));
}

#endif

} // namespace zorka
