// CPU feature registers and capabilities.
//
// Every ID register the kernel cares about has one sanitised value, safe for
// every CPU seen so far: set from the boot CPU (after the command-line
// overrides) and narrowed by each secondary CPU field by field. Capabilities
// are decided from those values, or per CPU, and kept in one bitmap.
//
// Hardware is reached only through __read_sysreg_by_encoding and
// __write_sysreg_by_encoding, so all of this runs on synthetic registers in
// host tests.
#define pr_fmt(fmt) "CPU features: " fmt

#include <asm/cpu.h>
#include <asm/cpufeature.h>
#include <asm/hwcap.h>
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/kstrtox.h>
#include <zorka/panic.h>
#include <zorka/printk.h>
#include <zorka/sprintf.h>

namespace zorka {

namespace {

// ---- Field descriptions ----

constexpr unsigned SIGNED = 1, VISIBLE = 2, LOOSE = 4;

constexpr arm64_ftr_bits F(ftr_type type, u8 shift, u8 width, s64 safe, unsigned flags = 0)
{
	return {(flags & SIGNED) != 0, (flags & VISIBLE) != 0, (flags & LOOSE) == 0,
		type, shift, width, safe};
}

// A 4-bit field where the lower value is safe: the common case.
constexpr arm64_ftr_bits L(u8 shift, unsigned flags = 0, s64 safe = 0)
{
	return F(FTR_LOWER_SAFE, shift, 4, safe, flags);
}

constexpr arm64_ftr_bits END = {};

constexpr arm64_ftr_bits ftr_id_pfr0[] = {
	L(24), L(16, LOOSE), L(12), L(8), L(4), L(0), END,
};

constexpr arm64_ftr_bits ftr_id_pfr1[] = {
	L(28), L(24), L(20), L(16), L(12), L(8), L(4), L(0), END,
};

constexpr arm64_ftr_bits ftr_id_dfr0[] = {
	L(24, SIGNED, 15), L(20), L(16), L(12), L(8), L(4), L(0), END,
};

constexpr arm64_ftr_bits ftr_id_mmfr0[] = {
	L(28, SIGNED, 15), L(24), L(20, LOOSE), L(16), L(12), L(8, SIGNED, 15),
	L(4), L(0), END,
};

// Eight lower-safe fields: ID_MMFR1-3, ID_ISAR1-4, MVFR0, MVFR1.
constexpr arm64_ftr_bits ftr_generic_32bits[] = {
	L(28), L(24), L(20), L(16), L(12), L(8), L(4), L(0), END,
};

// Seven lower-safe fields: ID_ISAR0, ID_ISAR6.
constexpr arm64_ftr_bits ftr_seven_fields[] = {
	L(24), L(20), L(16), L(12), L(8), L(4), L(0), END,
};

constexpr arm64_ftr_bits ftr_id_isar5[] = {
	L(24), L(16), L(12), L(8), L(4), L(0), END,
};

constexpr arm64_ftr_bits ftr_id_mmfr4[] = {
	L(28), L(24), L(20), L(16), L(12), L(8), L(4),
	F(FTR_HIGHER_SAFE, 0, 4, 0), END,
};

constexpr arm64_ftr_bits ftr_mvfr2[] = {
	L(4), L(0), END,
};

constexpr arm64_ftr_bits ftr_id_pfr2[] = {
	L(4, LOOSE), L(0, LOOSE), END,
};

constexpr arm64_ftr_bits ftr_id_dfr1[] = {
	L(0, SIGNED), END,
};

constexpr arm64_ftr_bits ftr_id_mmfr5[] = {
	L(0), END,
};

constexpr arm64_ftr_bits ftr_id_aa64pfr0[] = {
	L(60, LOOSE), L(56, LOOSE), L(48, VISIBLE), L(44, LOOSE), L(40),
	L(36, LOOSE), L(32, VISIBLE), L(28), L(24),
	L(20, SIGNED | VISIBLE, 15), L(16, SIGNED | VISIBLE, 15),
	L(12, LOOSE), L(8, LOOSE), L(4, LOOSE, 1), L(0, LOOSE, 1), END,
};

constexpr arm64_ftr_bits ftr_id_aa64pfr1[] = {
	L(16), L(12), L(8, VISIBLE), L(4, VISIBLE | LOOSE), L(0, VISIBLE), END,
};

constexpr arm64_ftr_bits ftr_id_aa64zfr0[] = {
	L(56, VISIBLE), L(52, VISIBLE), L(44, VISIBLE), L(40, VISIBLE),
	L(32, VISIBLE), L(20, VISIBLE), L(16, VISIBLE), L(4, VISIBLE),
	L(0, VISIBLE), END,
};

constexpr arm64_ftr_bits ftr_id_aa64dfr0[] = {
	L(36, SIGNED), L(32, LOOSE), L(28), L(20), L(12),
	F(FTR_EXACT, 8, 4, 0, SIGNED | LOOSE), F(FTR_EXACT, 0, 4, 6), END,
};

// No fields: the register must read as zero.
constexpr arm64_ftr_bits ftr_raz[] = {
	END,
};

constexpr arm64_ftr_bits ftr_id_aa64isar0[] = {
	L(60, VISIBLE), L(56), L(52, VISIBLE), L(48, VISIBLE), L(44, VISIBLE),
	L(40, VISIBLE), L(36, VISIBLE), L(32, VISIBLE), L(28, VISIBLE),
	L(20, VISIBLE), L(16, VISIBLE), L(12, VISIBLE), L(8, VISIBLE),
	L(4, VISIBLE), END,
};

constexpr arm64_ftr_bits ftr_id_aa64isar1[] = {
	L(52, VISIBLE), L(48, VISIBLE), L(44, VISIBLE), L(40), L(36, VISIBLE),
	L(32, VISIBLE), L(28, VISIBLE), L(24, VISIBLE), L(20, VISIBLE),
	L(16, VISIBLE), L(12, VISIBLE), F(FTR_EXACT, 8, 4, 0, VISIBLE),
	F(FTR_EXACT, 4, 4, 0, VISIBLE), L(0, VISIBLE), END,
};

constexpr arm64_ftr_bits ftr_id_aa64isar2[] = {
	F(FTR_HIGHER_SAFE, 28, 4, 0), L(4, VISIBLE | LOOSE), END,
};

constexpr arm64_ftr_bits ftr_id_aa64mmfr0[] = {
	L(60, VISIBLE), L(56), L(44),
	F(FTR_EXACT, 40, 4, 1, LOOSE), F(FTR_EXACT, 36, 4, 1, LOOSE),
	F(FTR_EXACT, 32, 4, 1, LOOSE),
	L(28, SIGNED | LOOSE, 15), L(24, SIGNED | LOOSE, 15),
	L(20, LOOSE), L(16), L(12, LOOSE), L(8), L(4), L(0, LOOSE), END,
};

constexpr arm64_ftr_bits ftr_id_aa64mmfr1[] = {
	L(44, VISIBLE), L(36), L(32), L(28), F(FTR_HIGHER_SAFE, 24, 4, 0),
	L(20), L(16), L(12), L(8), L(4), L(0), END,
};

constexpr arm64_ftr_bits ftr_id_aa64mmfr2[] = {
	L(60, LOOSE), L(56), L(52), L(48), L(40), L(36), L(32, VISIBLE),
	L(28), L(24), L(20), L(16), L(12, LOOSE), L(8), L(4), L(0), END,
};

constexpr arm64_ftr_bits ftr_zcr[] = {
	F(FTR_LOWER_SAFE, 0, 9, 0, LOOSE), END,
};

constexpr arm64_ftr_bits ftr_gmid[] = {
	L(0), END,
};

constexpr arm64_ftr_bits ftr_ctr[] = {
	F(FTR_EXACT, 31, 1, 1, VISIBLE),			// RES1
	F(FTR_LOWER_SAFE, 29, 1, 1, VISIBLE),			// DIC
	F(FTR_LOWER_SAFE, 28, 1, 1, VISIBLE),			// IDC
	F(FTR_HIGHER_OR_ZERO_SAFE, 24, 4, 0, VISIBLE),		// CWG
	F(FTR_HIGHER_OR_ZERO_SAFE, 20, 4, 0, VISIBLE),		// ERG
	F(FTR_LOWER_SAFE, 16, 4, 1, VISIBLE),			// DminLine
	F(FTR_EXACT, 14, 2, ICACHE_POLICY_VIPT, VISIBLE | LOOSE), // L1Ip
	F(FTR_LOWER_SAFE, 0, 4, 0, VISIBLE),			// IminLine
	END,
};

constexpr arm64_ftr_bits ftr_dczid[] = {
	F(FTR_EXACT, 4, 1, 1, VISIBLE), L(0, VISIBLE), END,
};

constexpr arm64_ftr_bits ftr_single32[] = {
	F(FTR_EXACT, 0, 32, 0), END,
};

constinit arm64_ftr_override no_override = {};

} // namespace

constinit arm64_ftr_override id_aa64isar2_override = {};

namespace {

// The register table, in encoding order.
#define FTR_REGS(X)							\
	X(SYS_ID_PFR0_EL1, ftr_id_pfr0, no_override)			\
	X(SYS_ID_PFR1_EL1, ftr_id_pfr1, no_override)			\
	X(SYS_ID_DFR0_EL1, ftr_id_dfr0, no_override)			\
	X(SYS_ID_MMFR0_EL1, ftr_id_mmfr0, no_override)			\
	X(SYS_ID_MMFR1_EL1, ftr_generic_32bits, no_override)		\
	X(SYS_ID_MMFR2_EL1, ftr_generic_32bits, no_override)		\
	X(SYS_ID_MMFR3_EL1, ftr_generic_32bits, no_override)		\
	X(SYS_ID_ISAR0_EL1, ftr_seven_fields, no_override)		\
	X(SYS_ID_ISAR1_EL1, ftr_generic_32bits, no_override)		\
	X(SYS_ID_ISAR2_EL1, ftr_generic_32bits, no_override)		\
	X(SYS_ID_ISAR3_EL1, ftr_generic_32bits, no_override)		\
	X(SYS_ID_ISAR4_EL1, ftr_generic_32bits, no_override)		\
	X(SYS_ID_ISAR5_EL1, ftr_id_isar5, no_override)			\
	X(SYS_ID_MMFR4_EL1, ftr_id_mmfr4, no_override)			\
	X(SYS_ID_ISAR6_EL1, ftr_seven_fields, no_override)		\
	X(SYS_MVFR0_EL1, ftr_generic_32bits, no_override)		\
	X(SYS_MVFR1_EL1, ftr_generic_32bits, no_override)		\
	X(SYS_MVFR2_EL1, ftr_mvfr2, no_override)			\
	X(SYS_ID_PFR2_EL1, ftr_id_pfr2, no_override)			\
	X(SYS_ID_DFR1_EL1, ftr_id_dfr1, no_override)			\
	X(SYS_ID_MMFR5_EL1, ftr_id_mmfr5, no_override)			\
	X(SYS_ID_AA64PFR0_EL1, ftr_id_aa64pfr0, no_override)		\
	X(SYS_ID_AA64PFR1_EL1, ftr_id_aa64pfr1, id_aa64pfr1_override)	\
	X(SYS_ID_AA64ZFR0_EL1, ftr_id_aa64zfr0, no_override)		\
	X(SYS_ID_AA64DFR0_EL1, ftr_id_aa64dfr0, no_override)		\
	X(SYS_ID_AA64DFR1_EL1, ftr_raz, no_override)			\
	X(SYS_ID_AA64ISAR0_EL1, ftr_id_aa64isar0, no_override)		\
	X(SYS_ID_AA64ISAR1_EL1, ftr_id_aa64isar1, id_aa64isar1_override) \
	X(SYS_ID_AA64ISAR2_EL1, ftr_id_aa64isar2, id_aa64isar2_override) \
	X(SYS_ID_AA64MMFR0_EL1, ftr_id_aa64mmfr0, no_override)		\
	X(SYS_ID_AA64MMFR1_EL1, ftr_id_aa64mmfr1, id_aa64mmfr1_override) \
	X(SYS_ID_AA64MMFR2_EL1, ftr_id_aa64mmfr2, no_override)		\
	X(SYS_ZCR_EL1, ftr_zcr, no_override)				\
	X(SYS_GMID_EL1, ftr_gmid, no_override)				\
	X(SYS_CTR_EL0, ftr_ctr, no_override)				\
	X(SYS_DCZID_EL0, ftr_dczid, no_override)			\
	X(SYS_CNTFRQ_EL0, ftr_single32, no_override)

#define DEFINE_FTR_REG(id, bits, ovr) \
	constinit arm64_ftr_reg reg_##id = {#id, 0, 0, 0, 0, &ovr, bits};
FTR_REGS(DEFINE_FTR_REG)
#undef DEFINE_FTR_REG

#define FTR_REG_ENTRY(id, bits, ovr) {id, &reg_##id},
constexpr __ftr_reg_entry arm64_ftr_regs[] = {FTR_REGS(FTR_REG_ENTRY)};
#undef FTR_REG_ENTRY

constexpr bool ftr_regs_sorted()
{
	for (size_t i = 1; i < ARRAY_SIZE(arm64_ftr_regs); i++)
		if (arm64_ftr_regs[i - 1].sys_id >= arm64_ftr_regs[i].sys_id)
			return false;
	return true;
}
static_assert(ARRAY_SIZE(arm64_ftr_regs) == 37);
static_assert(ftr_regs_sorted(), "binary search needs the table in encoding order");

// Every field list runs in descending shift order and its fields do not overlap.
constexpr bool ftr_bits_ordered(const arm64_ftr_bits *f)
{
	u64 seen = 0;
	for (int prev = 64; f->width; f++) {
		if (f->shift >= prev || f->shift + f->width > prev)
			return false;
		if (seen & arm64_ftr_mask(f))
			return false;
		seen |= arm64_ftr_mask(f);
		prev = f->shift;
	}
	return true;
}
#define FTR_BITS_ORDERED(id, bits, ovr) ftr_bits_ordered(bits) &&
constexpr bool all_ftr_bits_ordered()
{
	return FTR_REGS(FTR_BITS_ORDERED) true;
}
#undef FTR_BITS_ORDERED
static_assert(all_ftr_bits_ordered());

arm64_ftr_reg *get_arm64_ftr_reg_nowarn(u32 sys_id)
{
	size_t lo = 0, hi = ARRAY_SIZE(arm64_ftr_regs);
	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		u32 id = arm64_ftr_regs[mid].sys_id;
		if (id == sys_id)
			return arm64_ftr_regs[mid].reg;
		if (id < sys_id)
			lo = mid + 1;
		else
			hi = mid;
	}
	return nullptr;
}

} // namespace

arm64_ftr_reg *get_arm64_ftr_reg(u32 sys_id)
{
	arm64_ftr_reg *reg = get_arm64_ftr_reg_nowarn(sys_id);
	WARN_ON(!reg);
	return reg;
}

s64 arm64_ftr_safe_value(const arm64_ftr_bits *f, s64 new_, s64 cur)
{
	switch (f->type) {
	case FTR_EXACT:
		return f->safe_val;
	case FTR_LOWER_SAFE:
		return new_ < cur ? new_ : cur;
	case FTR_HIGHER_OR_ZERO_SAFE:
		if (!cur || !new_)
			return 0;
		[[fallthrough]];
	case FTR_HIGHER_SAFE:
		return new_ > cur ? new_ : cur;
	}
	BUG();
}

void init_cpu_ftr_reg(u32 sys_reg, u64 new_)
{
	u64 val = 0, user_mask = 0, valid_mask = 0, strict_mask = ~0ULL;
	arm64_ftr_reg *reg = get_arm64_ftr_reg(sys_reg);
	if (!reg)
		return;
	arm64_ftr_override *ovr = reg->override;

	for (const arm64_ftr_bits *f = reg->ftr_bits; f->width; f++) {
		u64 ftr_mask = arm64_ftr_mask(f);
		s64 ftr_new = arm64_ftr_value(f, new_);
		int top = f->shift + f->width - 1;

		if ((ovr->mask & ftr_mask) == ftr_mask) {
			s64 ftr_ovr = arm64_ftr_value(f, ovr->val);
			const char *str;
			if (arm64_ftr_safe_value(f, ftr_ovr, ftr_new) != ftr_ovr) {
				// Asking for more than the CPU has: keep the CPU's value.
				ovr->mask &= ~ftr_mask;
				ovr->val &= ~ftr_mask;
				str = "ignoring override";
			} else if (ftr_new != ftr_ovr) {
				ftr_new = ftr_ovr;
				str = "forced";
			} else {
				str = "already set";
			}
			pr_warn("%s[%d:%d]: %s to %llx\n", reg->name, top, f->shift, str,
				(unsigned long long)(ftr_ovr & (ftr_mask >> f->shift)));
		} else if (ovr->val & ftr_mask) {
			ovr->val &= ~ftr_mask;
			pr_warn("%s[%d:%d]: impossible override, ignored\n", reg->name, top,
				f->shift);
		}

		val = arm64_ftr_set_value(f, val, ftr_new);
		valid_mask |= ftr_mask;
		if (!f->strict)
			strict_mask &= ~ftr_mask;
		if (f->visible)
			user_mask |= ftr_mask;
		else
			reg->user_val = arm64_ftr_set_value(f, reg->user_val, f->safe_val);
	}

	reg->sys_val = val & valid_mask;
	reg->strict_mask = strict_mask;
	reg->user_mask = user_mask;
}

void update_cpu_ftr_reg(arm64_ftr_reg *reg, u64 new_)
{
	for (const arm64_ftr_bits *f = reg->ftr_bits; f->width; f++) {
		s64 ftr_cur = arm64_ftr_value(f, reg->sys_val);
		s64 ftr_new = arm64_ftr_value(f, new_);
		if (ftr_cur == ftr_new)
			continue;
		reg->sys_val = arm64_ftr_set_value(f, reg->sys_val,
						   arm64_ftr_safe_value(f, ftr_new, ftr_cur));
	}
}

int check_update_ftr_reg(u32 sys_id, int cpu, u64 val, u64 boot)
{
	arm64_ftr_reg *reg = get_arm64_ftr_reg(sys_id);
	if (!reg)
		return 0;
	update_cpu_ftr_reg(reg, val);
	if ((boot & reg->strict_mask) == (val & reg->strict_mask))
		return 0;
	pr_warn("SANITY CHECK: Unexpected variation in %s. Boot CPU: %#016llx, CPU%d: %#016llx\n",
		reg->name, (unsigned long long)boot, cpu, (unsigned long long)val);
	return 1;
}

u64 read_sanitised_ftr_reg(u32 id)
{
	arm64_ftr_reg *reg = get_arm64_ftr_reg(id);
	return reg ? reg->sys_val : 0;
}

namespace {

bool id_aa64pfr0_32bit_el0(u64 pfr0)
{
	return cpuid_feature_extract_unsigned_field_width(pfr0, ID_AA64PFR0_EL0_SHIFT, 4) ==
	       ID_AA64PFR0_ELx_32BIT_64BIT;
}

bool id_aa64pfr0_32bit_el1(u64 pfr0)
{
	return cpuid_feature_extract_unsigned_field_width(pfr0, ID_AA64PFR0_EL1_SHIFT, 4) ==
	       ID_AA64PFR0_ELx_32BIT_64BIT;
}

bool id_aa64pfr0_sve(u64 pfr0)
{
	return cpuid_feature_extract_unsigned_field_width(pfr0, ID_AA64PFR0_SVE_SHIFT, 4) != 0;
}

bool id_aa64pfr1_mte(u64 pfr1)
{
	return cpuid_feature_extract_unsigned_field_width(pfr1, ID_AA64PFR1_MTE_SHIFT, 4) >=
	       ID_AA64PFR1_MTE;
}

void init_32bit_cpu_features(const cpuinfo_32bit *info)
{
#define INIT_32(id, field) init_cpu_ftr_reg(id, info->field);
	CPUINFO_32BIT_REGS(INIT_32)
#undef INIT_32
}

int update_32bit_cpu_features(int cpu, const cpuinfo_32bit *info, const cpuinfo_32bit *boot)
{
	int taint = 0;
#define CHECK_32(id, field) taint |= check_update_ftr_reg(id, cpu, info->field, boot->field);
	CPUINFO_32BIT_REGS(CHECK_32)
#undef CHECK_32
	return taint;
}

} // namespace

namespace {
// Messages printed once per boot.
constinit bool variation_reported = false;
constinit bool kpti_reported = false;
constinit bool hw_dbm_reported = false;
} // namespace

void init_cpu_features(cpuinfo_arm64 *info)
{
	init_cpu_ftr_reg(SYS_CTR_EL0, info->reg_ctr);
	init_cpu_ftr_reg(SYS_DCZID_EL0, info->reg_dczid);
	init_cpu_ftr_reg(SYS_CNTFRQ_EL0, info->reg_cntfrq);
	init_cpu_ftr_reg(SYS_ID_AA64DFR0_EL1, info->reg_id_aa64dfr0);
	init_cpu_ftr_reg(SYS_ID_AA64DFR1_EL1, info->reg_id_aa64dfr1);
	init_cpu_ftr_reg(SYS_ID_AA64ISAR0_EL1, info->reg_id_aa64isar0);
	init_cpu_ftr_reg(SYS_ID_AA64ISAR1_EL1, info->reg_id_aa64isar1);
	init_cpu_ftr_reg(SYS_ID_AA64ISAR2_EL1, info->reg_id_aa64isar2);
	init_cpu_ftr_reg(SYS_ID_AA64MMFR0_EL1, info->reg_id_aa64mmfr0);
	init_cpu_ftr_reg(SYS_ID_AA64MMFR1_EL1, info->reg_id_aa64mmfr1);
	init_cpu_ftr_reg(SYS_ID_AA64MMFR2_EL1, info->reg_id_aa64mmfr2);
	init_cpu_ftr_reg(SYS_ID_AA64PFR0_EL1, info->reg_id_aa64pfr0);
	init_cpu_ftr_reg(SYS_ID_AA64PFR1_EL1, info->reg_id_aa64pfr1);
	init_cpu_ftr_reg(SYS_ID_AA64ZFR0_EL1, info->reg_id_aa64zfr0);
	if (id_aa64pfr0_sve(info->reg_id_aa64pfr0))
		init_cpu_ftr_reg(SYS_ZCR_EL1, info->reg_zcr);
	if (id_aa64pfr1_mte(info->reg_id_aa64pfr1))
		init_cpu_ftr_reg(SYS_GMID_EL1, info->reg_gmid);
	if (id_aa64pfr0_32bit_el0(info->reg_id_aa64pfr0))
		init_32bit_cpu_features(&info->aarch32);

	init_cpu_hwcaps_indirect_list();
	setup_boot_cpu_capabilities();
}

void update_cpu_features(int cpu, cpuinfo_arm64 *info, cpuinfo_arm64 *boot)
{
	int taint = 0;

	// CTR_EL0's loose fields (I-cache policy) narrow silently.
	taint |= check_update_ftr_reg(SYS_CTR_EL0, cpu, info->reg_ctr, boot->reg_ctr);
	taint |= check_update_ftr_reg(SYS_DCZID_EL0, cpu, info->reg_dczid, boot->reg_dczid);
	taint |= check_update_ftr_reg(SYS_CNTFRQ_EL0, cpu, info->reg_cntfrq, boot->reg_cntfrq);
	taint |= check_update_ftr_reg(SYS_ID_AA64DFR0_EL1, cpu, info->reg_id_aa64dfr0,
				      boot->reg_id_aa64dfr0);
	taint |= check_update_ftr_reg(SYS_ID_AA64DFR1_EL1, cpu, info->reg_id_aa64dfr1,
				      boot->reg_id_aa64dfr1);
	taint |= check_update_ftr_reg(SYS_ID_AA64ISAR0_EL1, cpu, info->reg_id_aa64isar0,
				      boot->reg_id_aa64isar0);
	taint |= check_update_ftr_reg(SYS_ID_AA64ISAR1_EL1, cpu, info->reg_id_aa64isar1,
				      boot->reg_id_aa64isar1);
	taint |= check_update_ftr_reg(SYS_ID_AA64ISAR2_EL1, cpu, info->reg_id_aa64isar2,
				      boot->reg_id_aa64isar2);
	taint |= check_update_ftr_reg(SYS_ID_AA64MMFR0_EL1, cpu, info->reg_id_aa64mmfr0,
				      boot->reg_id_aa64mmfr0);
	taint |= check_update_ftr_reg(SYS_ID_AA64MMFR1_EL1, cpu, info->reg_id_aa64mmfr1,
				      boot->reg_id_aa64mmfr1);
	taint |= check_update_ftr_reg(SYS_ID_AA64MMFR2_EL1, cpu, info->reg_id_aa64mmfr2,
				      boot->reg_id_aa64mmfr2);
	taint |= check_update_ftr_reg(SYS_ID_AA64PFR0_EL1, cpu, info->reg_id_aa64pfr0,
				      boot->reg_id_aa64pfr0);
	taint |= check_update_ftr_reg(SYS_ID_AA64PFR1_EL1, cpu, info->reg_id_aa64pfr1,
				      boot->reg_id_aa64pfr1);
	taint |= check_update_ftr_reg(SYS_ID_AA64ZFR0_EL1, cpu, info->reg_id_aa64zfr0,
				      boot->reg_id_aa64zfr0);
	if (id_aa64pfr0_sve(info->reg_id_aa64pfr0))
		taint |= check_update_ftr_reg(SYS_ZCR_EL1, cpu, info->reg_zcr, boot->reg_zcr);
	if (id_aa64pfr1_mte(info->reg_id_aa64pfr1))
		taint |= check_update_ftr_reg(SYS_GMID_EL1, cpu, info->reg_gmid, boot->reg_gmid);
	if (id_aa64pfr0_32bit_el0(info->reg_id_aa64pfr0)) {
		int taint32 = update_32bit_cpu_features(cpu, &info->aarch32, &boot->aarch32);
		// Without 32-bit EL1 on the boot CPU, the 32-bit registers only
		// describe EL0: a difference there is narrowed but not fatal.
		if (id_aa64pfr0_32bit_el1(boot->reg_id_aa64pfr0))
			taint |= taint32;
	}

	if (taint) {
		if (!variation_reported) {
			variation_reported = true;
			pr_warn("Unsupported CPU feature variation detected.\n");
		}
		add_taint(TAINT_CPU_OUT_OF_SPEC);
	}
}

int emulate_id_reg(u32 sys_reg, u64 *valp)
{
	// Only the identification space: op0 3, op1 0, CRn 0, CRm 0 or 4..7.
	if (sys_reg_Op0(sys_reg) != 3 || sys_reg_Op1(sys_reg) != 0 || sys_reg_CRn(sys_reg) != 0)
		return -EINVAL;
	u32 crm = sys_reg_CRm(sys_reg);
	if (crm != 0 && (crm < 4 || crm > 7))
		return -EINVAL;

	if (sys_reg == SYS_MIDR_EL1) {
		*valp = read_cpuid_id();
	} else if (sys_reg == SYS_MPIDR_EL1) {
		*valp = 0x80000000;	// the RES1 bit only: no topology leaks
	} else if (sys_reg == SYS_REVIDR_EL1) {
		*valp = 0;
	} else {
		arm64_ftr_reg *reg = get_arm64_ftr_reg_nowarn(sys_reg);
		*valp = reg ? (reg->sys_val & reg->user_mask) | reg->user_val : 0;
	}
	return 0;
}

// ---- Capabilities ----

constinit u64 cpu_hwcaps[CPU_HWCAPS_WORDS] = {};
constinit u64 hwcap_word = 0;
constinit u32 compat_elf_hwcap = 0;
constinit u32 compat_elf_hwcap2 = 0;

namespace {

constinit const arm64_cpu_capabilities *cpu_hwcaps_ptrs[ARM64_NCAPS] = {};
constinit bool capabilities_finalized = false;
constinit bool hwcaps_indexed = false;

// The CPU whose capabilities are being examined; bring-up is serialised.
constinit int cap_cpu = 0;

constinit bool meltdown_safe = true;
constinit int kpti_forced = 0;		// > 0 on, < 0 off
constinit bool allow_mismatched_32bit_el0 = false;
constinit u64 cpu_32bit_el0_mask = 0;
constinit u64 amu_cpus = 0;

constexpr int ARCH_DMA_MINALIGN = 128;

// No "mitigations=" parameter yet: mitigations are never turned off.
bool cpu_mitigations_off()
{
	return false;
}

// The image always runs at its link address: nothing randomised to hide.
bool kaslr_requires_kpti()
{
	return false;
}

bool __system_matches_cap(unsigned int n, int scope)
{
	if (n >= ARM64_NCAPS || !cpu_hwcaps_ptrs[n])
		return false;
	const arm64_cpu_capabilities *cap = cpu_hwcaps_ptrs[n];
	return cap->matches(cap, scope);
}

bool has_useable_gicv3_cpuif(const arm64_cpu_capabilities *entry, int scope)
{
	if (!has_cpuid_feature(entry, scope))
		return false;
	// A higher exception level may keep the system-register interface off.
	u64 sre = __read_sysreg_by_encoding(SYS_ICC_SRE_EL1);
	if (!(sre & ICC_SRE_EL1_SRE)) {
		__write_sysreg_by_encoding(SYS_ICC_SRE_EL1, sre | ICC_SRE_EL1_SRE);
		sre = __read_sysreg_by_encoding(SYS_ICC_SRE_EL1);
	}
	if (!(sre & ICC_SRE_EL1_SRE)) {
		pr_warn("%s present but disabled by higher exception level\n", entry->desc);
		return false;
	}
	return true;
}

bool has_no_hw_prefetch(const arm64_cpu_capabilities *, int)
{
	u32 midr = read_cpuid_id();
	u32 variant = (midr >> MIDR_VARIANT_SHIFT) & 0xf;
	return (midr & MIDR_CPU_MODEL_MASK) == 0x430f0a10 && variant <= 1;
}

bool runs_at_el2(const arm64_cpu_capabilities *, int)
{
	return (__read_sysreg_by_encoding(SYS_CurrentEL) & 0xc) == CurrentEL_EL2;
}

bool has_32bit_el0(const arm64_cpu_capabilities *entry, int scope)
{
	if (!has_cpuid_feature(entry, scope))
		return allow_mismatched_32bit_el0;
	if (scope == SCOPE_SYSTEM)
		pr_info("detected: 32-bit EL0 Support\n");
	return true;
}

// No hypervisor in this kernel: never protected mode.
bool is_kvm_protected_mode(const arm64_cpu_capabilities *, int)
{
	return false;
}

constexpr u32 kpti_safe_list[] = {
	0x410fd030, 0x410fd040, 0x410fd050, 0x410fd070, 0x410fd080,
	0x410fd090, 0x420f1000, 0x420f5160, 0x430f0af0, 0x480fd010,
	0x510f8000, 0x510f8010, 0x510f8030, 0x510f8050, 0x4e0f0040,
};

bool unmap_kernel_at_el0(const arm64_cpu_capabilities *, int scope)
{
	const char *str = "kpti command line option";
	u32 model = read_cpuid_id() & MIDR_CPU_MODEL_MASK;
	bool safe = false;
	for (u32 m : kpti_safe_list)
		safe |= model == m;
	u64 pfr0 = __read_sysreg_by_encoding(SYS_ID_AA64PFR0_EL1);
	safe |= cpuid_feature_extract_unsigned_field_width(pfr0, ID_AA64PFR0_CSV3_SHIFT, 4) >= 1;
	if (!safe)
		meltdown_safe = false;

	if (this_cpu_has_cap(ARM64_WORKAROUND_CAVIUM_27456)) {
		str = "ARM64_WORKAROUND_CAVIUM_27456";
		kpti_forced = -1;
	}
	if (kaslr_requires_kpti() && !kpti_forced) {
		str = "KASLR";
		kpti_forced = 1;
	}
	if (cpu_mitigations_off() && !kpti_forced) {
		str = "mitigations=off";
		kpti_forced = -1;
	}
	if (kpti_forced) {
		if (!kpti_reported) {
			kpti_reported = true;
			pr_info("kernel page table isolation forced %s by %s\n",
				kpti_forced > 0 ? "ON" : "OFF", str);
		}
		return kpti_forced > 0;
	}
	return !safe;
}

bool has_no_fpsimd(const arm64_cpu_capabilities *, int)
{
	u64 pfr0 = __read_sysreg_by_encoding(SYS_ID_AA64PFR0_EL1);
	return cpuid_feature_extract_signed_field_width(pfr0, ID_AA64PFR0_FP_SHIFT, 4) < 0;
}

bool has_amu(const arm64_cpu_capabilities *entry, int scope)
{
	return has_cpuid_feature(entry, scope);
}

bool has_cache_idc(const arm64_cpu_capabilities *, int scope)
{
	u64 ctr = scope == SCOPE_SYSTEM ? read_sanitised_ftr_reg(SYS_CTR_EL0)
					: read_cpuid_effective_cachetype();
	return (ctr >> CTR_IDC_SHIFT) & 1;
}

bool has_cache_dic(const arm64_cpu_capabilities *, int scope)
{
	u64 ctr = scope == SCOPE_SYSTEM ? read_sanitised_ftr_reg(SYS_CTR_EL0)
					: __read_sysreg_by_encoding(SYS_CTR_EL0);
	return (ctr >> CTR_DIC_SHIFT) & 1;
}

bool has_hw_dbm(const arm64_cpu_capabilities *entry, int scope)
{
	if (!has_cpuid_feature(entry, scope))
		return false;
	if (!hw_dbm_reported) {
		hw_dbm_reported = true;
		pr_info("detected: Hardware dirty bit management\n");
	}
	return true;
}

bool has_useable_cnp(const arm64_cpu_capabilities *entry, int scope)
{
	return has_cpuid_feature(entry, scope) &&
	       !cpus_have_cap(ARM64_WORKAROUND_NVIDIA_CARMEL_CNP);
}

bool has_address_auth_metacap(const arm64_cpu_capabilities *, int scope)
{
	return __system_matches_cap(ARM64_HAS_ADDRESS_AUTH_ARCH, scope) ||
	       __system_matches_cap(ARM64_HAS_ADDRESS_AUTH_IMP_DEF, scope);
}

bool has_generic_auth(const arm64_cpu_capabilities *, int scope)
{
	return __system_matches_cap(ARM64_HAS_GENERIC_AUTH_ARCH, scope) ||
	       __system_matches_cap(ARM64_HAS_GENERIC_AUTH_IMP_DEF, scope);
}

// ---- Enable steps (run on each CPU that needs them) ----

void cpu_enable_pan(const arm64_cpu_capabilities *)
{
	// PAN is set on every exception entry, and for the running context now.
	sysreg_clear_set_by_encoding(SYS_SCTLR_EL1, SCTLR_EL1_SPAN, 0);
	__write_sysreg_by_encoding(SYS_PAN, PSTATE_PAN);
}

void cpu_copy_el2regs(const arm64_cpu_capabilities *)
{
	// Running at EL2, the exception vectors and per-CPU offset live in
	// the EL2 registers.
	__write_sysreg_by_encoding(SYS_VBAR_EL2, __read_sysreg_by_encoding(SYS_VBAR_EL1));
	__write_sysreg_by_encoding(SYS_TPIDR_EL2, __read_sysreg_by_encoding(SYS_TPIDR_EL1));
}

// Rewriting the kernel mappings as not-global belongs to the kernel page
// tables, which do not exist yet; the capability only records the decision.
void kpti_install_ng_mappings(const arm64_cpu_capabilities *)
{
}

// The FP/SVE code owns SVE; the kernel's own use needs EL1 access.
void sve_kernel_enable(const arm64_cpu_capabilities *)
{
	sysreg_clear_set_by_encoding(SYS_CPACR_EL1, 0, CPACR_EL1_ZEN_EL1EN);
}

void cpu_clear_disr(const arm64_cpu_capabilities *)
{
	__write_sysreg_by_encoding(SYS_DISR_EL1, 0);
}

void cpu_amu_enable(const arm64_cpu_capabilities *cap)
{
	if (!has_cpuid_feature(cap, SCOPE_LOCAL_CPU))
		return;
	__atomic_fetch_or(&amu_cpus, 1ULL << cap_cpu, __ATOMIC_RELAXED);
	pr_info("detected CPU%d: Activity Monitors Unit (AMU)\n", cap_cpu);
}

void cpu_emulate_effective_ctr(const arm64_cpu_capabilities *)
{
	// The system says IDC but this CPU's own CTR_EL0 does not: user reads
	// of CTR_EL0 trap so they can be answered with the effective value.
	if (!((__read_sysreg_by_encoding(SYS_CTR_EL0) >> CTR_IDC_SHIFT) & 1))
		sysreg_clear_set_by_encoding(SYS_SCTLR_EL1, SCTLR_EL1_UCT, 0);
}

// Forced write-back matters to stage-2 tables only: the hypervisor reads the
// capability, nothing to set at EL1.
void cpu_has_fwb(const arm64_cpu_capabilities *)
{
}

void cpu_enable_hw_dbm(const arm64_cpu_capabilities *cap)
{
	if (!has_cpuid_feature(cap, SCOPE_LOCAL_CPU))
		return;
	sysreg_clear_set_by_encoding(SYS_TCR_EL1, 0, TCR_HD);
}

// Marking TTBR1 common-not-private needs the kernel page tables to switch
// to; until they exist the capability only records the decision.
void cpu_enable_cnp(const arm64_cpu_capabilities *)
{
}

void cpu_enable_e0pd(const arm64_cpu_capabilities *)
{
	sysreg_clear_set_by_encoding(SYS_TCR_EL1, 0, TCR_E0PD1);
}

// Guarded pages are honoured at EL0; the kernel is built without landing pads.
void bti_enable(const arm64_cpu_capabilities *)
{
	sysreg_clear_set_by_encoding(SYS_SCTLR_EL1, 0, SCTLR_EL1_BT0);
}

// Tag checking is set up by the memory-tagging code, which does not exist yet.
void cpu_enable_mte(const arm64_cpu_capabilities *)
{
}

constexpr arm64_cpu_capabilities CAP(const char *desc, u16 num, u16 type,
				     bool (*matches)(const arm64_cpu_capabilities *, int),
				     void (*enable)(const arm64_cpu_capabilities *) = nullptr,
				     u32 reg = 0, u8 field = 0, u8 min = 0, bool sign = false)
{
	arm64_cpu_capabilities c = {};
	c.desc = desc;
	c.capability = num;
	c.type = type;
	c.matches = matches;
	c.cpu_enable = enable;
	c.sys_reg = reg;
	c.field_pos = field;
	c.min_field_value = min;
	c.sign = sign;
	return c;
}

// A capability that is a register field at or above a minimum.
constexpr arm64_cpu_capabilities FIELD(const char *desc, u16 num, u16 type, u32 reg, u8 field,
				       u8 min, void (*enable)(const arm64_cpu_capabilities *) = nullptr)
{
	return CAP(desc, num, type, has_cpuid_feature, enable, reg, field, min);
}

constexpr u16 SYSTEM = ARM64_CPUCAP_SYSTEM_FEATURE;
constexpr u16 WEAK_LOCAL = ARM64_CPUCAP_WEAK_LOCAL_CPU_FEATURE;
constexpr u16 STRICT_BOOT = ARM64_CPUCAP_STRICT_BOOT_CPU_FEATURE;
constexpr u16 BOOT_LOCAL = ARM64_CPUCAP_BOOT_RESTRICTED_CPU_LOCAL_FEATURE;
constexpr u16 LOCAL_ERRATUM = ARM64_CPUCAP_LOCAL_CPU_ERRATUM;

// The feature table. Errata and speculation mitigations have tables of
// their own, which join the index when they exist.
constexpr arm64_cpu_capabilities arm64_features[] = {
	CAP("GIC system register CPU interface", ARM64_HAS_SYSREG_GIC_CPUIF, STRICT_BOOT,
	    has_useable_gicv3_cpuif, nullptr, SYS_ID_AA64PFR0_EL1, ID_AA64PFR0_GIC_SHIFT, 1),
	FIELD("Privileged Access Never", ARM64_HAS_PAN, SYSTEM, SYS_ID_AA64MMFR1_EL1,
	      ID_AA64MMFR1_PAN_SHIFT, ID_AA64MMFR1_PAN, cpu_enable_pan),
	FIELD("Enhanced Privileged Access Never", ARM64_HAS_EPAN, SYSTEM, SYS_ID_AA64MMFR1_EL1,
	      ID_AA64MMFR1_PAN_SHIFT, ID_AA64MMFR1_EPAN),
	FIELD("LSE atomic instructions", ARM64_HAS_LSE_ATOMICS, SYSTEM, SYS_ID_AA64ISAR0_EL1,
	      ID_AA64ISAR0_ATOMIC_SHIFT, 2),
	CAP("Software prefetching using PRFM", ARM64_HAS_NO_HW_PREFETCH, WEAK_LOCAL,
	    has_no_hw_prefetch),
	CAP("Virtualization Host Extensions", ARM64_HAS_VIRT_HOST_EXTN, STRICT_BOOT, runs_at_el2,
	    cpu_copy_el2regs),
	CAP(nullptr, ARM64_HAS_32BIT_EL0, SYSTEM, has_32bit_el0, nullptr, SYS_ID_AA64PFR0_EL1,
	    ID_AA64PFR0_EL0_SHIFT, ID_AA64PFR0_ELx_32BIT_64BIT),
	FIELD("32-bit EL1 Support", ARM64_HAS_32BIT_EL1, SYSTEM, SYS_ID_AA64PFR0_EL1,
	      ID_AA64PFR0_EL1_SHIFT, ID_AA64PFR0_ELx_32BIT_64BIT),
	CAP("Protected KVM", ARM64_KVM_PROTECTED_MODE, SYSTEM, is_kvm_protected_mode),
	CAP("Kernel page table isolation (KPTI)", ARM64_UNMAP_KERNEL_AT_EL0, LOCAL_ERRATUM,
	    unmap_kernel_at_el0, kpti_install_ng_mappings),
	CAP(nullptr, ARM64_HAS_NO_FPSIMD, LOCAL_ERRATUM, has_no_fpsimd),
	FIELD("Scalable Vector Extension", ARM64_SVE, SYSTEM, SYS_ID_AA64PFR0_EL1,
	      ID_AA64PFR0_SVE_SHIFT, 1, sve_kernel_enable),
	FIELD("RAS Extension Support", ARM64_HAS_RAS_EXTN, SYSTEM, SYS_ID_AA64PFR0_EL1,
	      ID_AA64PFR0_RAS_SHIFT, 1, cpu_clear_disr),
	CAP(nullptr, ARM64_HAS_AMU_EXTN, WEAK_LOCAL, has_amu, cpu_amu_enable,
	    SYS_ID_AA64PFR0_EL1, ID_AA64PFR0_AMU_SHIFT, 1),
	CAP("Data cache clean to the PoU not required for I/D coherence", ARM64_HAS_CACHE_IDC,
	    SYSTEM, has_cache_idc, cpu_emulate_effective_ctr),
	CAP("Instruction cache invalidation not required for I/D coherence", ARM64_HAS_CACHE_DIC,
	    SYSTEM, has_cache_dic),
	FIELD("Stage-2 Force Write-Back", ARM64_HAS_STAGE2_FWB, SYSTEM, SYS_ID_AA64MMFR2_EL1,
	      ID_AA64MMFR2_FWB_SHIFT, 1, cpu_has_fwb),
	FIELD("ARMv8.4 Translation Table Level", ARM64_HAS_ARMv8_4_TTL, SYSTEM,
	      SYS_ID_AA64MMFR2_EL1, ID_AA64MMFR2_TTL_SHIFT, 1),
	FIELD("TLB range maintenance instructions", ARM64_HAS_TLB_RANGE, SYSTEM,
	      SYS_ID_AA64ISAR0_EL1, ID_AA64ISAR0_TLB_SHIFT, 2),
	CAP(nullptr, ARM64_HW_DBM, WEAK_LOCAL, has_hw_dbm, cpu_enable_hw_dbm,
	    SYS_ID_AA64MMFR1_EL1, ID_AA64MMFR1_HADBS_SHIFT, ID_AA64MMFR1_HADBS_DBM),
	FIELD("CRC32 instructions", ARM64_HAS_CRC32, SYSTEM, SYS_ID_AA64ISAR0_EL1,
	      ID_AA64ISAR0_CRC32_SHIFT, 1),
	FIELD("Speculative Store Bypassing Safe (SSBS)", ARM64_SSBS, SYSTEM, SYS_ID_AA64PFR1_EL1,
	      ID_AA64PFR1_SSBS_SHIFT, 1),
	CAP("Common not Private translations", ARM64_HAS_CNP, SYSTEM, has_useable_cnp,
	    cpu_enable_cnp, SYS_ID_AA64MMFR2_EL1, ID_AA64MMFR2_CNP_SHIFT, 1),
	FIELD("Speculation barrier (SB)", ARM64_HAS_SB, SYSTEM, SYS_ID_AA64ISAR1_EL1,
	      ID_AA64ISAR1_SB_SHIFT, 1),
	FIELD("Address authentication (architected algorithm)", ARM64_HAS_ADDRESS_AUTH_ARCH,
	      BOOT_LOCAL, SYS_ID_AA64ISAR1_EL1, ID_AA64ISAR1_APA_SHIFT, 1),
	FIELD("Address authentication (IMP DEF algorithm)", ARM64_HAS_ADDRESS_AUTH_IMP_DEF,
	      BOOT_LOCAL, SYS_ID_AA64ISAR1_EL1, ID_AA64ISAR1_API_SHIFT, 1),
	CAP(nullptr, ARM64_HAS_ADDRESS_AUTH, BOOT_LOCAL, has_address_auth_metacap),
	FIELD("Generic authentication (architected algorithm)", ARM64_HAS_GENERIC_AUTH_ARCH,
	      SYSTEM, SYS_ID_AA64ISAR1_EL1, ID_AA64ISAR1_GPA_SHIFT, 1),
	FIELD("Generic authentication (IMP DEF algorithm)", ARM64_HAS_GENERIC_AUTH_IMP_DEF,
	      SYSTEM, SYS_ID_AA64ISAR1_EL1, ID_AA64ISAR1_GPI_SHIFT, 1),
	CAP(nullptr, ARM64_HAS_GENERIC_AUTH, SYSTEM, has_generic_auth),
	FIELD("E0PD", ARM64_HAS_E0PD, SYSTEM, SYS_ID_AA64MMFR2_EL1, ID_AA64MMFR2_E0PD_SHIFT, 1,
	      cpu_enable_e0pd),
	FIELD("Random Number Generator", ARM64_HAS_RNG, SYSTEM, SYS_ID_AA64ISAR0_EL1,
	      ID_AA64ISAR0_RNDR_SHIFT, 1),
	FIELD("Branch Target Identification", ARM64_BTI, STRICT_BOOT, SYS_ID_AA64PFR1_EL1,
	      ID_AA64PFR1_BT_SHIFT, 1, bti_enable),
	FIELD("Memory Tagging Extension", ARM64_MTE, STRICT_BOOT, SYS_ID_AA64PFR1_EL1,
	      ID_AA64PFR1_MTE_SHIFT, ID_AA64PFR1_MTE, cpu_enable_mte),
	FIELD("Asymmetric MTE Tag Check Fault", ARM64_MTE_ASYMM, BOOT_LOCAL, SYS_ID_AA64PFR1_EL1,
	      ID_AA64PFR1_MTE_SHIFT, ID_AA64PFR1_MTE_ASYMM),
	FIELD("RCpc load-acquire (LDAPR)", ARM64_HAS_LDAPR, SYSTEM, SYS_ID_AA64ISAR1_EL1,
	      ID_AA64ISAR1_LRCPC_SHIFT, 1),
};

// ---- ELF hwcaps ----

// ID-register reads from user space are answered (emulate_id_reg).
bool has_id_reg_emulation(const arm64_cpu_capabilities *, int)
{
	return true;
}

constexpr arm64_cpu_capabilities HWCAP(const char *name, u32 reg, u8 field, bool sign, u8 min,
				       u8 type, unsigned long hwcap)
{
	arm64_cpu_capabilities c = CAP(name, 0, SYSTEM, has_cpuid_feature, nullptr, reg, field,
				       min, sign);
	c.hwcap_type = type;
	c.hwcap = hwcap;
	return c;
}

constexpr arm64_cpu_capabilities HWCAP_MATCH(const char *name,
					     bool (*matches)(const arm64_cpu_capabilities *, int),
					     unsigned long hwcap)
{
	arm64_cpu_capabilities c = CAP(name, 0, SYSTEM, matches);
	c.hwcap_type = CAP_HWCAP;
	c.hwcap = hwcap;
	return c;
}

#define H(name, reg, field, sign, min) \
	HWCAP("KERNEL_HWCAP_" #name, SYS_ID_AA64##reg##_EL1, field, sign, min, CAP_HWCAP, \
	      KERNEL_HWCAP_##name)

constexpr arm64_cpu_capabilities arm64_elf_hwcaps[] = {
	H(PMULL, ISAR0, ID_AA64ISAR0_AES_SHIFT, false, 2),
	H(AES, ISAR0, ID_AA64ISAR0_AES_SHIFT, false, 1),
	H(SHA1, ISAR0, ID_AA64ISAR0_SHA1_SHIFT, false, 1),
	H(SHA2, ISAR0, ID_AA64ISAR0_SHA2_SHIFT, false, 1),
	H(SHA512, ISAR0, ID_AA64ISAR0_SHA2_SHIFT, false, 2),
	H(CRC32, ISAR0, ID_AA64ISAR0_CRC32_SHIFT, false, 1),
	H(ATOMICS, ISAR0, ID_AA64ISAR0_ATOMIC_SHIFT, false, 2),
	H(ASIMDRDM, ISAR0, ID_AA64ISAR0_RDM_SHIFT, false, 1),
	H(SHA3, ISAR0, ID_AA64ISAR0_SHA3_SHIFT, false, 1),
	H(SM3, ISAR0, ID_AA64ISAR0_SM3_SHIFT, false, 1),
	H(SM4, ISAR0, ID_AA64ISAR0_SM4_SHIFT, false, 1),
	H(ASIMDDP, ISAR0, ID_AA64ISAR0_DP_SHIFT, false, 1),
	H(ASIMDFHM, ISAR0, ID_AA64ISAR0_FHM_SHIFT, false, 1),
	H(FLAGM, ISAR0, ID_AA64ISAR0_TS_SHIFT, false, 1),
	H(FLAGM2, ISAR0, ID_AA64ISAR0_TS_SHIFT, false, 2),
	H(RNG, ISAR0, ID_AA64ISAR0_RNDR_SHIFT, false, 1),
	H(FP, PFR0, ID_AA64PFR0_FP_SHIFT, true, 0),
	H(FPHP, PFR0, ID_AA64PFR0_FP_SHIFT, true, 1),
	H(ASIMD, PFR0, ID_AA64PFR0_ASIMD_SHIFT, true, 0),
	H(ASIMDHP, PFR0, ID_AA64PFR0_ASIMD_SHIFT, true, 1),
	H(DIT, PFR0, ID_AA64PFR0_DIT_SHIFT, false, 1),
	H(DCPOP, ISAR1, ID_AA64ISAR1_DPB_SHIFT, false, 1),
	H(DCPODP, ISAR1, ID_AA64ISAR1_DPB_SHIFT, false, 2),
	H(JSCVT, ISAR1, ID_AA64ISAR1_JSCVT_SHIFT, false, 1),
	H(FCMA, ISAR1, ID_AA64ISAR1_FCMA_SHIFT, false, 1),
	H(LRCPC, ISAR1, ID_AA64ISAR1_LRCPC_SHIFT, false, 1),
	H(ILRCPC, ISAR1, ID_AA64ISAR1_LRCPC_SHIFT, false, 2),
	H(FRINT, ISAR1, ID_AA64ISAR1_FRINTTS_SHIFT, false, 1),
	H(SB, ISAR1, ID_AA64ISAR1_SB_SHIFT, false, 1),
	H(BF16, ISAR1, ID_AA64ISAR1_BF16_SHIFT, false, 1),
	H(DGH, ISAR1, ID_AA64ISAR1_DGH_SHIFT, false, 1),
	H(I8MM, ISAR1, ID_AA64ISAR1_I8MM_SHIFT, false, 1),
	H(USCAT, MMFR2, ID_AA64MMFR2_AT_SHIFT, false, 1),
	H(SVE, PFR0, ID_AA64PFR0_SVE_SHIFT, false, 1),
	H(SVE2, ZFR0, ID_AA64ZFR0_SVEVER_SHIFT, false, 1),
	H(SVEAES, ZFR0, ID_AA64ZFR0_AES_SHIFT, false, 1),
	H(SVEPMULL, ZFR0, ID_AA64ZFR0_AES_SHIFT, false, 2),
	H(SVEBITPERM, ZFR0, ID_AA64ZFR0_BITPERM_SHIFT, false, 1),
	H(SVEBF16, ZFR0, ID_AA64ZFR0_BF16_SHIFT, false, 1),
	H(SVESHA3, ZFR0, ID_AA64ZFR0_SHA3_SHIFT, false, 1),
	H(SVESM4, ZFR0, ID_AA64ZFR0_SM4_SHIFT, false, 1),
	H(SVEI8MM, ZFR0, ID_AA64ZFR0_I8MM_SHIFT, false, 1),
	H(SVEF32MM, ZFR0, ID_AA64ZFR0_F32MM_SHIFT, false, 1),
	H(SVEF64MM, ZFR0, ID_AA64ZFR0_F64MM_SHIFT, false, 1),
	H(SSBS, PFR1, ID_AA64PFR1_SSBS_SHIFT, false, 2),
	H(BTI, PFR1, ID_AA64PFR1_BT_SHIFT, false, 1),
	H(MTE, PFR1, ID_AA64PFR1_MTE_SHIFT, false, ID_AA64PFR1_MTE),
	H(MTE3, PFR1, ID_AA64PFR1_MTE_SHIFT, false, ID_AA64PFR1_MTE_ASYMM),
	H(ECV, MMFR0, ID_AA64MMFR0_ECV_SHIFT, false, 1),
	H(AFP, MMFR1, ID_AA64MMFR1_AFP_SHIFT, false, 1),
	H(RPRES, ISAR2, ID_AA64ISAR2_RPRES_SHIFT, false, 1),
	HWCAP_MATCH("KERNEL_HWCAP_PACA", has_address_auth_metacap, KERNEL_HWCAP_PACA),
	HWCAP_MATCH("KERNEL_HWCAP_PACG", has_generic_auth, KERNEL_HWCAP_PACG),
	HWCAP_MATCH("KERNEL_HWCAP_CPUID", has_id_reg_emulation, KERNEL_HWCAP_CPUID),
};
#undef H

constexpr arm64_cpu_capabilities compat_elf_hwcaps[] = {
	HWCAP("COMPAT_HWCAP_NEON", SYS_MVFR1_EL1, MVFR1_SIMDSP_SHIFT, false, 1,
	      CAP_COMPAT_HWCAP, COMPAT_HWCAP_NEON),
	HWCAP("COMPAT_HWCAP_VFPv4", SYS_MVFR1_EL1, MVFR1_SIMDFMAC_SHIFT, false, 1,
	      CAP_COMPAT_HWCAP, COMPAT_HWCAP_VFPv4),
	// Double-precision VFP is 0 or 2 on this architecture: it stands for VFP.
	HWCAP("COMPAT_HWCAP_VFP", SYS_MVFR0_EL1, MVFR0_FPDP_SHIFT, false, 2,
	      CAP_COMPAT_HWCAP, COMPAT_HWCAP_VFP),
	HWCAP("COMPAT_HWCAP_VFPv3", SYS_MVFR0_EL1, MVFR0_FPDP_SHIFT, false, 2,
	      CAP_COMPAT_HWCAP, COMPAT_HWCAP_VFPv3),
	HWCAP("COMPAT_HWCAP2_PMULL", SYS_ID_ISAR5_EL1, ID_ISAR5_AES_SHIFT, false, 2,
	      CAP_COMPAT_HWCAP2, COMPAT_HWCAP2_PMULL),
	HWCAP("COMPAT_HWCAP2_AES", SYS_ID_ISAR5_EL1, ID_ISAR5_AES_SHIFT, false, 1,
	      CAP_COMPAT_HWCAP2, COMPAT_HWCAP2_AES),
	HWCAP("COMPAT_HWCAP2_SHA1", SYS_ID_ISAR5_EL1, ID_ISAR5_SHA1_SHIFT, false, 1,
	      CAP_COMPAT_HWCAP2, COMPAT_HWCAP2_SHA1),
	HWCAP("COMPAT_HWCAP2_SHA2", SYS_ID_ISAR5_EL1, ID_ISAR5_SHA2_SHIFT, false, 1,
	      CAP_COMPAT_HWCAP2, COMPAT_HWCAP2_SHA2),
	HWCAP("COMPAT_HWCAP2_CRC32", SYS_ID_ISAR5_EL1, ID_ISAR5_CRC32_SHIFT, false, 1,
	      CAP_COMPAT_HWCAP2, COMPAT_HWCAP2_CRC32),
};

void cap_set_elf_hwcap(const arm64_cpu_capabilities *cap)
{
	switch (cap->hwcap_type) {
	case CAP_HWCAP:
		cpu_set_feature(cap->hwcap);
		break;
	case CAP_COMPAT_HWCAP:
		compat_elf_hwcap |= (u32)cap->hwcap;
		break;
	case CAP_COMPAT_HWCAP2:
		compat_elf_hwcap2 |= (u32)cap->hwcap;
		break;
	default:
		WARN_ON(1);
	}
}

bool cpus_have_elf_hwcap(const arm64_cpu_capabilities *cap)
{
	switch (cap->hwcap_type) {
	case CAP_HWCAP:
		return cpu_have_feature(cap->hwcap);
	case CAP_COMPAT_HWCAP:
		return compat_elf_hwcap & cap->hwcap;
	case CAP_COMPAT_HWCAP2:
		return compat_elf_hwcap2 & cap->hwcap;
	default:
		WARN_ON(1);
		return false;
	}
}

template <size_t N>
void setup_elf_hwcaps(const arm64_cpu_capabilities (&hwcaps)[N])
{
	for (const auto &cap : hwcaps)
		if (cap.matches(&cap, cpucap_default_scope(&cap)))
			cap_set_elf_hwcap(&cap);
}

template <size_t N>
bool verify_local_elf_hwcaps(int cpu, const arm64_cpu_capabilities (&hwcaps)[N])
{
	for (const auto &cap : hwcaps) {
		if (cpus_have_elf_hwcap(&cap) && !cap.matches(&cap, SCOPE_LOCAL_CPU)) {
			pr_crit("CPU%d: missing HWCAP: %s\n", cpu, cap.desc);
			return false;
		}
	}
	return true;
}

void cpu_enable_non_boot_scope_capabilities()
{
	for (unsigned i = 0; i < ARM64_NCAPS; i++) {
		const arm64_cpu_capabilities *cap = cpu_hwcaps_ptrs[i];
		if (!cap || !cpus_have_cap(i) || (cap->type & SCOPE_BOOT_CPU))
			continue;
		if (cap->cpu_enable)
			cap->cpu_enable(cap);
	}
}

// Records a CPU that can run 32-bit tasks; the first such CPU found while the
// boot CPU cannot is kept online for good.
void record_32bit_el0_cpu(int cpu)
{
	u64 pfr0 = __read_sysreg_by_encoding(SYS_ID_AA64PFR0_EL1);
	if (!id_aa64pfr0_32bit_el0(pfr0))
		return;
	if (allow_mismatched_32bit_el0 && !cpu_32bit_el0_mask &&
	    !id_aa64pfr0_32bit_el0(boot_cpu_record.reg_id_aa64pfr0))
		pr_info("Asymmetric 32-bit EL0 support detected on CPU %u; CPU hot-unplug disabled on CPU %u\n",
			(unsigned)cpu, (unsigned)cpu);
	cpu_32bit_el0_mask |= 1ULL << cpu;
}

} // namespace

bool has_cpuid_feature(const arm64_cpu_capabilities *entry, int scope)
{
	u64 val = scope == SCOPE_SYSTEM ? read_sanitised_ftr_reg(entry->sys_reg)
					: __read_sysreg_by_encoding(entry->sys_reg);
	return cpuid_feature_extract_field(val, entry->field_pos, entry->sign) >=
	       (s64)entry->min_field_value;
}

void cpus_set_cap(unsigned int num)
{
	if (num >= ARM64_NCAPS) {
		pr_warn("Attempt to set an illegal CPU capability (%d >= %d)\n", (int)num,
			ARM64_NCAPS);
		return;
	}
	__atomic_fetch_or(&cpu_hwcaps[num / 64], 1ULL << (num % 64), __ATOMIC_RELAXED);
}

bool this_cpu_has_cap(unsigned int cap)
{
	if (cap >= ARM64_NCAPS || !cpu_hwcaps_ptrs[cap])
		return false;
	const arm64_cpu_capabilities *entry = cpu_hwcaps_ptrs[cap];
	return entry->matches(entry, SCOPE_LOCAL_CPU);
}

void cpucaps_of_scope(u16 scope, u64 *mask)
{
	for (unsigned i = 0; i < ARM64_NCAPS; i++) {
		const arm64_cpu_capabilities *cap = cpu_hwcaps_ptrs[i];
		if (cap && (cap->type & scope))
			mask[i / 64] |= 1ULL << (i % 64);
	}
}

bool system_capabilities_finalized()
{
	return __atomic_load_n(&capabilities_finalized, __ATOMIC_ACQUIRE);
}

void init_cpu_hwcaps_indirect_list()
{
	if (hwcaps_indexed)
		return;
	hwcaps_indexed = true;
	for (const auto &cap : arm64_features) {
		if (WARN(cap.capability >= ARM64_NCAPS, "Invalid capability %d\n", cap.capability))
			continue;
		if (WARN(cpu_hwcaps_ptrs[cap.capability], "Duplicate entry for capability %d\n",
			 cap.capability))
			continue;
		cpu_hwcaps_ptrs[cap.capability] = &cap;
	}
}

void update_cpu_capabilities(u16 scope_mask)
{
	scope_mask &= ARM64_CPUCAP_SCOPE_MASK;
	for (unsigned i = 0; i < ARM64_NCAPS; i++) {
		const arm64_cpu_capabilities *caps = cpu_hwcaps_ptrs[i];
		if (!caps || !(caps->type & scope_mask) || cpus_have_cap(caps->capability) ||
		    !caps->matches(caps, cpucap_default_scope(caps)))
			continue;
		if (caps->desc)
			pr_info("detected: %s\n", caps->desc);
		cpus_set_cap(caps->capability);
	}
}

void enable_cpu_capabilities(u16 scope_mask)
{
	scope_mask &= ARM64_CPUCAP_SCOPE_MASK;
	bool boot_scope = scope_mask & SCOPE_BOOT_CPU;
	for (unsigned i = 0; i < ARM64_NCAPS; i++) {
		const arm64_cpu_capabilities *cap = cpu_hwcaps_ptrs[i];
		if (!cap || !(cap->type & scope_mask) || !cpus_have_cap(i))
			continue;
		if (boot_scope && cap->cpu_enable)
			cap->cpu_enable(cap);
	}
	// The others run on every online CPU at once. Until secondary CPUs and
	// stop-machine exist, the boot CPU is every online CPU.
	if (!boot_scope)
		cpu_enable_non_boot_scope_capabilities();
}

void setup_boot_cpu_capabilities()
{
	cap_cpu = 0;
	update_cpu_capabilities(SCOPE_BOOT_CPU | SCOPE_LOCAL_CPU);
	enable_cpu_capabilities(SCOPE_BOOT_CPU);
	record_32bit_el0_cpu(0);
}

cap_verdict verify_local_cpu_caps(int cpu, u16 scope_mask)
{
	scope_mask &= ARM64_CPUCAP_SCOPE_MASK;
	for (unsigned i = 0; i < ARM64_NCAPS; i++) {
		const arm64_cpu_capabilities *caps = cpu_hwcaps_ptrs[i];
		if (!caps || !(caps->type & scope_mask))
			continue;
		bool cpu_has_cap = caps->matches(caps, SCOPE_LOCAL_CPU);
		bool system_has_cap = cpus_have_cap(caps->capability);
		bool conflict;
		if (system_has_cap) {
			conflict = !cpu_has_cap && !(caps->type & ARM64_CPUCAP_OPTIONAL_FOR_LATE_CPU);
			if (!conflict && cpu_has_cap && caps->cpu_enable)
				caps->cpu_enable(caps);
		} else {
			conflict = cpu_has_cap && !(caps->type & ARM64_CPUCAP_PERMITTED_FOR_LATE_CPU);
		}
		if (conflict) {
			pr_crit("CPU%d: Detected conflict for capability %d (%s), System: %d, CPU: %d\n",
				cpu, caps->capability, caps->desc ? caps->desc : "", system_has_cap,
				cpu_has_cap);
			return (caps->type & ARM64_CPUCAP_PANIC_ON_CONFLICT) ? CAP_CPU_PARK
									   : CAP_CPU_DIE;
		}
	}
	return CAP_CPU_OK;
}

cap_verdict verify_local_cpu_capabilities(int cpu)
{
	cap_verdict v = verify_local_cpu_caps(cpu, SCOPE_ALL & ~SCOPE_BOOT_CPU);
	if (v != CAP_CPU_OK)
		return v;
	if (!verify_local_elf_hwcaps(cpu, arm64_elf_hwcaps))
		return CAP_CPU_DIE;
	u64 pfr0 = __read_sysreg_by_encoding(SYS_ID_AA64PFR0_EL1);
	if (system_supports_32bit_el0() && id_aa64pfr0_32bit_el0(pfr0) &&
	    !verify_local_elf_hwcaps(cpu, compat_elf_hwcaps))
		return CAP_CPU_DIE;
	// SVE vector lengths, the hypervisor's VMID and IPA widths and the ASID
	// width are checked by their owners as they arrive.
	return CAP_CPU_OK;
}

cap_verdict check_local_cpu_capabilities(int cpu)
{
	cap_cpu = cpu;
	// Boot-CPU capabilities were decided before this CPU started.
	cap_verdict v = verify_local_cpu_caps(cpu, SCOPE_BOOT_CPU);
	if (v != CAP_CPU_OK)
		return v;
	if (!system_capabilities_finalized())
		update_cpu_capabilities(SCOPE_LOCAL_CPU);
	else
		v = verify_local_cpu_capabilities(cpu);
	if (v == CAP_CPU_OK)
		record_32bit_el0_cpu(cpu);
	return v;
}

void setup_cpu_features()
{
	update_cpu_capabilities(SCOPE_SYSTEM);
	enable_cpu_capabilities(SCOPE_ALL & ~SCOPE_BOOT_CPU);
	__atomic_store_n(&capabilities_finalized, true, __ATOMIC_RELEASE);

	setup_elf_hwcaps(arm64_elf_hwcaps);
	if (system_supports_32bit_el0())
		setup_elf_hwcaps(compat_elf_hwcaps);

	if (!cpus_have_cap(ARM64_HAS_PAN))
		pr_info("emulated: Privileged Access Never (PAN) using TTBR0_EL1 switching\n");
	if (!cache_type_cwg())
		pr_warn("No Cache Writeback Granule information, assuming %d\n", ARCH_DMA_MINALIGN);
}

void dump_cpu_features()
{
	// The bitmap's 66 bits as 32-bit hex groups, most significant first.
	static_assert(ARM64_NCAPS > 64 && ARM64_NCAPS <= 68);
	pr_emerg("0x%x,%08x,%08x\n", (unsigned)(cpu_hwcaps[1] & 0xf),
		 (unsigned)(cpu_hwcaps[0] >> 32), (unsigned)cpu_hwcaps[0]);
}

bool cpu_have_feature(unsigned int num)
{
	return num < 64 && ((hwcap_word >> num) & 1);
}

void cpu_set_feature(unsigned int num)
{
	WARN_ON(num >= 64);
	if (num < 64)
		hwcap_word |= 1ULL << num;
}

int parse_kpti(char *str)
{
	bool enabled;
	if (!str)
		return -EINVAL;
	int ret = kstrtobool(str, &enabled);
	if (ret)
		return ret;
	kpti_forced = enabled ? 1 : -1;
	return 0;
}
early_param("kpti", parse_kpti);

int parse_32bit_el0_param(char *)
{
	allow_mismatched_32bit_el0 = true;
	return 0;
}
early_param("allow_mismatched_32bit_el0", parse_32bit_el0_param);

u64 system_32bit_el0_cpumask()
{
	return system_supports_32bit_el0() ? cpu_32bit_el0_mask : 0;
}

u64 amu_cpumask()
{
	return amu_cpus;
}

long cpu_show_meltdown(char *buf)
{
	if (cpus_have_cap(ARM64_UNMAP_KERNEL_AT_EL0))
		return sprintf(buf, "Mitigation: PTI\n");
	if (meltdown_safe)
		return sprintf(buf, "Not affected\n");
	return sprintf(buf, "Vulnerable\n");
}

#ifdef ZORKA_HOST
void reset_cpu_features_for_test()
{
	for (const auto &e : arm64_ftr_regs) {
		e.reg->sys_val = e.reg->strict_mask = e.reg->user_mask = e.reg->user_val = 0;
		*e.reg->override = {};
	}
	for (auto &w : cpu_hwcaps)
		w = 0;
	for (auto &p : cpu_hwcaps_ptrs)
		p = nullptr;
	hwcaps_indexed = false;
	capabilities_finalized = false;
	hwcap_word = 0;
	compat_elf_hwcap = compat_elf_hwcap2 = 0;
	meltdown_safe = true;
	kpti_forced = 0;
	allow_mismatched_32bit_el0 = false;
	cpu_32bit_el0_mask = amu_cpus = 0;
	cap_cpu = 0;
	variation_reported = kpti_reported = hw_dbm_reported = false;
}
#endif

} // namespace zorka
