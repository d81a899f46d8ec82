// A64 instruction encoder and decoder: pure functions over 32-bit words.
#include <asm/insn.h>
#include <zorka/bits.h>
#include <zorka/bug.h>
#include <zorka/printk.h>

namespace zorka {

namespace {

constexpr u32 fault = AARCH64_BREAK_FAULT;

struct imm_field {
	u32 shift;
	u32 width;
};

// Position and width of each immediate field, in the order of
// aarch64_insn_imm_type (ADR is split, see below).
constexpr imm_field imm_fields[AARCH64_INSN_IMM_MAX] = {
	{0, 21}, // ADR
	{0, 26}, // 26
	{5, 19}, // 19
	{5, 16}, // 16
	{5, 14}, // 14
	{10, 12}, // 12
	{12, 9}, // 9
	{15, 7}, // 7
	{10, 6}, // 6
	{10, 6}, // S
	{16, 6}, // R
	{22, 1}, // N
};

constexpr u32 ADR_IMMLO_SHIFT = 29, ADR_IMMLO_MASK = 0x3;
constexpr u32 ADR_IMMHI_SHIFT = 5, ADR_IMMHI_MASK = 0x7FFFF;
constexpr u32 ADR_FIELDS = (ADR_IMMLO_MASK << ADR_IMMLO_SHIFT) | (ADR_IMMHI_MASK << ADR_IMMHI_SHIFT);

constexpr u32 SF_BIT = 1u << 31;    // 64-bit variant
constexpr u32 LOAD_BIT = 1u << 22;  // load rather than store
constexpr u32 LSL12_BIT = 1u << 22; // immediate shifted by 12
constexpr u32 N_BIT = 1u << 22;

constexpr s64 SZ_1M = 1 << 20, SZ_128M = 128 << 20;

constexpr u32 field_mask(u32 width)
{
	return width >= 32 ? ~0u : (1u << width) - 1;
}

constexpr s32 sign_extend(u32 value, int width)
{
	int shift = 32 - width;
	return (s32)(value << shift) >> shift;
}

u32 encode_variant(u32 insn, aarch64_insn_variant variant, const char *fn)
{
	switch (variant) {
	case AARCH64_INSN_VARIANT_32BIT:
		return insn;
	case AARCH64_INSN_VARIANT_64BIT:
		return insn | SF_BIT;
	}
	pr_err("%s: unknown variant encoding %d\n", fn, variant);
	return fault;
}

constexpr u32 reg_size(aarch64_insn_variant variant)
{
	return variant == AARCH64_INSN_VARIANT_64BIT ? 64 : 32;
}

u32 encode_ldst_size(aarch64_insn_size_type type, u32 insn)
{
	if (insn == fault)
		return fault;
	if ((unsigned)type > AARCH64_INSN_SIZE_64) {
		pr_err("%s: unknown size encoding %d\n", "aarch64_insn_encode_ldst_size", type);
		return fault;
	}
	return (insn & ~(3u << 30)) | ((u32)type << 30);
}

// The signed byte offset from pc to addr, checked for alignment and range.
bool branch_offset(unsigned long pc, unsigned long addr, s64 range, s64 *offset)
{
	if ((pc & 3) || (addr & 3)) {
		pr_err("%s: A64 instructions must be word aligned\n", "branch_imm_common");
		return false;
	}
	*offset = (s64)addr - (s64)pc;
	if (*offset < -range || *offset >= range) {
		pr_err("%s: offset out of range\n", "branch_imm_common");
		return false;
	}
	return true;
}

} // namespace

u32 aarch64_insn_encode_immediate(aarch64_insn_imm_type type, u32 insn, u64 imm)
{
	if (insn == fault)
		return fault;
	if ((unsigned)type >= AARCH64_INSN_IMM_MAX) {
		pr_err("%s: unknown immediate encoding %d\n", __func__, type);
		return fault;
	}
	if (type == AARCH64_INSN_IMM_ADR) {
		u32 immlo = (u32)imm & ADR_IMMLO_MASK;
		u32 immhi = (u32)(imm >> 2) & ADR_IMMHI_MASK;
		return (insn & ~ADR_FIELDS) | (immlo << ADR_IMMLO_SHIFT) | (immhi << ADR_IMMHI_SHIFT);
	}
	imm_field f = imm_fields[type];
	u32 mask = field_mask(f.width);
	return (insn & ~(mask << f.shift)) | (((u32)imm & mask) << f.shift);
}

u64 aarch64_insn_decode_immediate(aarch64_insn_imm_type type, u32 insn)
{
	if ((unsigned)type >= AARCH64_INSN_IMM_MAX) {
		pr_err("%s: unknown immediate encoding %d\n", __func__, type);
		return 0;
	}
	if (type == AARCH64_INSN_IMM_ADR) {
		u32 immlo = (insn >> ADR_IMMLO_SHIFT) & ADR_IMMLO_MASK;
		u32 immhi = (insn >> ADR_IMMHI_SHIFT) & ADR_IMMHI_MASK;
		return (immhi << 2) | immlo;
	}
	imm_field f = imm_fields[type];
	return (insn >> f.shift) & field_mask(f.width);
}

namespace {

// Where each register field sits; -1 for a type without one of its own.
int register_shift(aarch64_insn_register_type type)
{
	switch (type) {
	case AARCH64_INSN_REGTYPE_RT:
	case AARCH64_INSN_REGTYPE_RD:
		return 0;
	case AARCH64_INSN_REGTYPE_RN:
		return 5;
	case AARCH64_INSN_REGTYPE_RT2:
	case AARCH64_INSN_REGTYPE_RA:
		return 10;
	case AARCH64_INSN_REGTYPE_RM:
	case AARCH64_INSN_REGTYPE_RS:
		return 16;
	}
	return -1;
}

} // namespace

u32 aarch64_insn_encode_register(aarch64_insn_register_type type, u32 insn,
				 aarch64_insn_register reg)
{
	if (insn == fault)
		return fault;
	if ((unsigned)reg > 31) {
		pr_err("%s: unknown register encoding %d\n", __func__, reg);
		return fault;
	}
	int shift = register_shift(type);
	if (shift < 0) {
		pr_err("%s: unknown register type encoding %d\n", __func__, type);
		return fault;
	}
	return (insn & ~(0x1Fu << shift)) | ((u32)reg << shift);
}

// The decoder knows no Rs field: asking for it is an error.
u32 aarch64_insn_decode_register(aarch64_insn_register_type type, u32 insn)
{
	int shift = type == AARCH64_INSN_REGTYPE_RS ? -1 : register_shift(type);
	if (shift < 0) {
		pr_err("%s: unknown register type encoding %d\n", __func__, type);
		return 0;
	}
	return (insn >> shift) & 0x1F;
}

s32 aarch64_get_branch_offset(u32 insn)
{
	if (aarch64_insn_is_b(insn) || aarch64_insn_is_bl(insn))
		return sign_extend((u32)aarch64_insn_decode_immediate(AARCH64_INSN_IMM_26, insn) << 2, 28);
	if (aarch64_insn_is_cbz(insn) || aarch64_insn_is_cbnz(insn) || aarch64_insn_is_bcond(insn))
		return sign_extend((u32)aarch64_insn_decode_immediate(AARCH64_INSN_IMM_19, insn) << 2, 21);
	if (aarch64_insn_is_tbz(insn) || aarch64_insn_is_tbnz(insn))
		return sign_extend((u32)aarch64_insn_decode_immediate(AARCH64_INSN_IMM_14, insn) << 2, 16);
	// Not a branch with an immediate offset.
	BUG();
}

u32 aarch64_set_branch_offset(u32 insn, s32 offset)
{
	if (aarch64_insn_is_b(insn) || aarch64_insn_is_bl(insn))
		return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_26, insn, (u32)offset >> 2);
	if (aarch64_insn_is_cbz(insn) || aarch64_insn_is_cbnz(insn) || aarch64_insn_is_bcond(insn))
		return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_19, insn, (u32)offset >> 2);
	if (aarch64_insn_is_tbz(insn) || aarch64_insn_is_tbnz(insn))
		return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_14, insn, (u32)offset >> 2);
	BUG();
}

s32 aarch64_insn_adrp_get_offset(u32 insn)
{
	BUG_ON(!aarch64_insn_is_adrp(insn));
	return (s32)((u32)aarch64_insn_decode_immediate(AARCH64_INSN_IMM_ADR, insn) << 12);
}

u32 aarch64_insn_adrp_set_offset(u32 insn, s32 offset)
{
	BUG_ON(!aarch64_insn_is_adrp(insn));
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_ADR, insn, (u32)(offset >> 12));
}

u32 aarch64_insn_extract_system_reg(u32 insn)
{
	return (insn >> 5) & 0xFFFF;
}

bool aarch32_insn_is_wide(u32 insn)
{
	return insn >= 0xE800;
}

u32 aarch32_insn_extract_reg_num(u32 insn, int offset)
{
	return (insn >> offset) & 0xF;
}

u32 aarch32_insn_mcr_extract_opc2(u32 insn)
{
	return (insn >> 5) & 0x7;
}

u32 aarch32_insn_mcr_extract_crm(u32 insn)
{
	return insn & 0xF;
}

bool aarch64_insn_is_branch_imm(u32 insn)
{
	return aarch64_insn_is_b(insn) || aarch64_insn_is_bl(insn) || aarch64_insn_is_tbz(insn) ||
	       aarch64_insn_is_tbnz(insn) || aarch64_insn_is_cbz(insn) ||
	       aarch64_insn_is_cbnz(insn) || aarch64_insn_is_bcond(insn);
}

bool aarch64_insn_is_branch(u32 insn)
{
	return aarch64_insn_is_branch_imm(insn) || aarch64_insn_is_br(insn) ||
	       aarch64_insn_is_br_auth(insn) || aarch64_insn_is_blr(insn) ||
	       aarch64_insn_is_blr_auth(insn) || aarch64_insn_is_ret(insn) ||
	       aarch64_insn_is_ret_auth(insn);
}

bool aarch64_insn_uses_literal(u32 insn)
{
	return aarch64_insn_is_ldr_lit(insn) || aarch64_insn_is_ldrsw_lit(insn) ||
	       aarch64_insn_is_adr(insn) || aarch64_insn_is_adrp(insn) ||
	       aarch64_insn_is_prfm_lit(insn);
}

u32 aarch64_insn_gen_hint(aarch64_insn_hint_cr_op op)
{
	return aarch64_insn_get_hint_value() | (u32)op;
}

u32 aarch64_insn_gen_nop()
{
	return aarch64_insn_gen_hint(AARCH64_INSN_HINT_NOP);
}

u32 aarch64_insn_gen_branch_imm(unsigned long pc, unsigned long addr,
				aarch64_insn_branch_type type)
{
	s64 offset;
	if (!branch_offset(pc, addr, SZ_128M, &offset))
		return fault;

	u32 insn;
	switch (type) {
	case AARCH64_INSN_BRANCH_LINK:
		insn = aarch64_insn_get_bl_value();
		break;
	case AARCH64_INSN_BRANCH_NOLINK:
		insn = aarch64_insn_get_b_value();
		break;
	default:
		pr_err("%s: unknown branch encoding %d\n", __func__, type);
		return fault;
	}
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_26, insn, (u64)(offset >> 2));
}

u32 aarch64_insn_gen_comp_branch_imm(unsigned long pc, unsigned long addr,
				     aarch64_insn_register reg, aarch64_insn_variant variant,
				     aarch64_insn_branch_type type)
{
	s64 offset;
	if (!branch_offset(pc, addr, SZ_1M, &offset))
		return fault;

	u32 insn;
	switch (type) {
	case AARCH64_INSN_BRANCH_COMP_ZERO:
		insn = aarch64_insn_get_cbz_value();
		break;
	case AARCH64_INSN_BRANCH_COMP_NONZERO:
		insn = aarch64_insn_get_cbnz_value();
		break;
	default:
		pr_err("%s: unknown branch encoding %d\n", __func__, type);
		return fault;
	}
	insn = encode_variant(insn, variant, __func__);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RT, insn, reg);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_19, insn, (u64)(offset >> 2));
}

u32 aarch64_insn_gen_cond_branch_imm(unsigned long pc, unsigned long addr,
				     aarch64_insn_condition cond)
{
	s64 offset;
	if (!branch_offset(pc, addr, SZ_1M, &offset))
		return fault;
	if ((unsigned)cond > AARCH64_INSN_COND_AL) {
		pr_err("%s: unknown condition encoding %d\n", __func__, cond);
		return fault;
	}
	u32 insn = aarch64_insn_get_bcond_value() | (u32)cond;
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_19, insn, (u64)(offset >> 2));
}

u32 aarch64_insn_gen_branch_reg(aarch64_insn_register reg, aarch64_insn_branch_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_BRANCH_NOLINK:
		insn = aarch64_insn_get_br_value();
		break;
	case AARCH64_INSN_BRANCH_LINK:
		insn = aarch64_insn_get_blr_value();
		break;
	case AARCH64_INSN_BRANCH_RETURN:
		insn = aarch64_insn_get_ret_value();
		break;
	default:
		pr_err("%s: unknown branch encoding %d\n", __func__, type);
		return fault;
	}
	return aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RN, insn, reg);
}

u32 aarch64_insn_gen_load_store_reg(aarch64_insn_register reg, aarch64_insn_register base,
				    aarch64_insn_register offset, aarch64_insn_size_type size,
				    aarch64_insn_ldst_type type)
{
	u32 insn = 0x38206800;
	switch (type) {
	case AARCH64_INSN_LDST_LOAD_REG_OFFSET:
		insn |= LOAD_BIT;
		break;
	case AARCH64_INSN_LDST_STORE_REG_OFFSET:
		break;
	default:
		pr_err("%s: unknown load/store encoding %d\n", __func__, type);
		return fault;
	}
	insn = encode_ldst_size(size, insn);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RT, insn, reg);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RN, insn, base);
	return aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RM, insn, offset);
}

u32 aarch64_insn_gen_load_store_pair(aarch64_insn_register reg1, aarch64_insn_register reg2,
				     aarch64_insn_register base, int offset,
				     aarch64_insn_variant variant, aarch64_insn_ldst_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_LDST_LOAD_PAIR_PRE_INDEX:
		insn = 0x29C00000;
		break;
	case AARCH64_INSN_LDST_STORE_PAIR_PRE_INDEX:
		insn = 0x29800000;
		break;
	case AARCH64_INSN_LDST_LOAD_PAIR_POST_INDEX:
		insn = 0x28C00000;
		break;
	case AARCH64_INSN_LDST_STORE_PAIR_POST_INDEX:
		insn = 0x28800000;
		break;
	default:
		pr_err("%s: unknown load/store encoding %d\n", __func__, type);
		return fault;
	}

	int shift;
	switch (variant) {
	case AARCH64_INSN_VARIANT_32BIT:
		if ((offset & 0x3) || offset < -256 || offset > 252) {
			pr_err("%s: offset must be multiples of 4 in the range of [-256, 252] %d\n",
			       __func__, offset);
			return fault;
		}
		shift = 2;
		break;
	case AARCH64_INSN_VARIANT_64BIT:
		if ((offset & 0x7) || offset < -512 || offset > 504) {
			pr_err("%s: offset must be multiples of 8 in the range of [-512, 504] %d\n",
			       __func__, offset);
			return fault;
		}
		shift = 3;
		insn |= SF_BIT;
		break;
	default:
		pr_err("%s: unknown variant encoding %d\n", __func__, variant);
		return fault;
	}
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RT, insn, reg1);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RT2, insn, reg2);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RN, insn, base);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_7, insn, (u64)(s64)(offset >> shift));
}

u32 aarch64_insn_gen_load_store_ex(aarch64_insn_register reg, aarch64_insn_register base,
				   aarch64_insn_register state, aarch64_insn_size_type size,
				   aarch64_insn_ldst_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_LDST_LOAD_EX:
		insn = 0x08400000;
		break;
	case AARCH64_INSN_LDST_STORE_EX:
		insn = 0x08000000;
		break;
	default:
		pr_err("%s: unknown load/store exclusive encoding %d\n", __func__, type);
		return fault;
	}
	insn = encode_ldst_size(size, insn);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RT, insn, reg);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RN, insn, base);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RT2, insn, AARCH64_INSN_REG_ZR);
	return aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RS, insn, state);
}

u32 aarch64_insn_gen_ldadd(aarch64_insn_register result, aarch64_insn_register address,
			   aarch64_insn_register value, aarch64_insn_size_type size)
{
	u32 insn;
	switch (size) {
	case AARCH64_INSN_SIZE_32:
		insn = 0xB8200000;
		break;
	case AARCH64_INSN_SIZE_64:
		insn = 0xF8200000;
		break;
	default:
		pr_err("%s: unimplemented size encoding %d\n", "aarch64_insn_gen_ldadd", size);
		return fault;
	}
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RT, insn, result);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RN, insn, address);
	return aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RS, insn, value);
}

u32 aarch64_insn_gen_stadd(aarch64_insn_register address, aarch64_insn_register value,
			   aarch64_insn_size_type size)
{
	// STADD is LDADD discarding the old value into the zero register.
	return aarch64_insn_gen_ldadd(AARCH64_INSN_REG_ZR, address, value, size);
}

u32 aarch64_insn_gen_prefetch(aarch64_insn_register base, aarch64_insn_prfm_type type,
			      aarch64_insn_prfm_target target, aarch64_insn_prfm_policy policy)
{
	const char *fn = "aarch64_insn_encode_prfm_imm";
	if ((unsigned)type > AARCH64_INSN_PRFM_TYPE_PST) {
		pr_err("%s: unknown prfm type encoding %d\n", fn, type);
		return fault;
	}
	if ((unsigned)target > AARCH64_INSN_PRFM_TARGET_L3) {
		pr_err("%s: unknown prfm target encoding %d\n", fn, target);
		return fault;
	}
	if ((unsigned)policy > AARCH64_INSN_PRFM_POLICY_STRM) {
		pr_err("%s: unknown prfm policy encoding %d\n", fn, policy);
		return fault;
	}
	u32 insn = 0xF9800000 | ((u32)type << 3) | ((u32)target << 1) | (u32)policy;
	return aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RN, insn, base);
}

u32 aarch64_insn_gen_add_sub_imm(aarch64_insn_register dst, aarch64_insn_register src, int imm,
				 aarch64_insn_variant variant, aarch64_insn_adsb_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_ADSB_ADD:
		insn = 0x11000000;
		break;
	case AARCH64_INSN_ADSB_SUB:
		insn = 0x51000000;
		break;
	case AARCH64_INSN_ADSB_ADD_SETFLAGS:
		insn = 0x31000000;
		break;
	case AARCH64_INSN_ADSB_SUB_SETFLAGS:
		insn = 0x71000000;
		break;
	default:
		pr_err("%s: unknown add/sub encoding %d\n", __func__, type);
		return fault;
	}
	insn = encode_variant(insn, variant, __func__);
	if (insn == fault)
		return fault;

	// Twelve bits, or twelve bits shifted left by twelve.
	u32 uimm = (u32)imm;
	if (uimm >= (1u << 24) || (uimm >= (1u << 12) && (uimm & 0xFFF))) {
		pr_err("%s: invalid immediate encoding %d\n", __func__, imm);
		return fault;
	}
	if (uimm >= (1u << 12)) {
		insn |= LSL12_BIT;
		uimm >>= 12;
	}
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RD, insn, dst);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RN, insn, src);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_12, insn, uimm);
}

u32 aarch64_insn_gen_bitfield(aarch64_insn_register dst, aarch64_insn_register src, int immr,
			      int imms, aarch64_insn_variant variant,
			      aarch64_insn_bitfield_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_BITFIELD_MOVE:
		insn = 0x33000000;
		break;
	case AARCH64_INSN_BITFIELD_MOVE_UNSIGNED:
		insn = 0x53000000;
		break;
	case AARCH64_INSN_BITFIELD_MOVE_SIGNED:
		insn = 0x13000000;
		break;
	default:
		pr_err("%s: unknown bitfield encoding %d\n", __func__, type);
		return fault;
	}
	int limit;
	switch (variant) {
	case AARCH64_INSN_VARIANT_32BIT:
		limit = 32;
		break;
	case AARCH64_INSN_VARIANT_64BIT:
		insn |= SF_BIT | N_BIT;
		limit = 64;
		break;
	default:
		pr_err("%s: unknown variant encoding %d\n", __func__, variant);
		return fault;
	}
	if ((unsigned)immr >= (unsigned)limit) {
		pr_err("%s: invalid immr encoding %d\n", __func__, immr);
		return fault;
	}
	if ((unsigned)imms >= (unsigned)limit) {
		pr_err("%s: invalid imms encoding %d\n", __func__, imms);
		return fault;
	}
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RD, insn, dst);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RN, insn, src);
	insn = aarch64_insn_encode_immediate(AARCH64_INSN_IMM_R, insn, (u64)immr);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_S, insn, (u64)imms);
}

u32 aarch64_insn_gen_movewide(aarch64_insn_register dst, int imm, int shift,
			      aarch64_insn_variant variant, aarch64_insn_movewide_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_MOVEWIDE_ZERO:
		insn = 0x52800000;
		break;
	case AARCH64_INSN_MOVEWIDE_KEEP:
		insn = 0x72800000;
		break;
	case AARCH64_INSN_MOVEWIDE_INVERSE:
		insn = 0x12800000;
		break;
	default:
		pr_err("%s: unknown movewide encoding %d\n", __func__, type);
		return fault;
	}
	if ((unsigned)imm >= 0x10000) {
		pr_err("%s: invalid immediate encoding %d\n", __func__, imm);
		return fault;
	}
	switch (variant) {
	case AARCH64_INSN_VARIANT_32BIT:
		if (shift != 0 && shift != 16) {
			pr_err("%s: invalid shift encoding %d\n", __func__, shift);
			return fault;
		}
		break;
	case AARCH64_INSN_VARIANT_64BIT:
		insn |= SF_BIT;
		if (shift != 0 && shift != 16 && shift != 32 && shift != 48) {
			pr_err("%s: invalid shift encoding %d\n", __func__, shift);
			return fault;
		}
		break;
	default:
		pr_err("%s: unknown variant encoding %d\n", __func__, variant);
		return fault;
	}
	insn |= (u32)(shift / 16) << 21;
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RD, insn, dst);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_16, insn, (u64)imm);
}

namespace {

// The shifted-register forms share their checks: variant and shift amount.
u32 shifted_reg(u32 insn, aarch64_insn_register dst, aarch64_insn_register src,
		aarch64_insn_register reg, int shift, aarch64_insn_variant variant,
		const char *fn)
{
	insn = encode_variant(insn, variant, fn);
	if (insn == fault)
		return fault;
	if ((unsigned)shift >= reg_size(variant)) {
		pr_err("%s: invalid shift encoding %d\n", fn, shift);
		return fault;
	}
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RD, insn, dst);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RN, insn, src);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RM, insn, reg);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_6, insn, (u64)shift);
}

} // namespace

u32 aarch64_insn_gen_add_sub_shifted_reg(aarch64_insn_register dst, aarch64_insn_register src,
					 aarch64_insn_register reg, int shift,
					 aarch64_insn_variant variant,
					 aarch64_insn_adsb_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_ADSB_ADD:
		insn = 0x0B000000;
		break;
	case AARCH64_INSN_ADSB_SUB:
		insn = 0x4B000000;
		break;
	case AARCH64_INSN_ADSB_ADD_SETFLAGS:
		insn = 0x2B000000;
		break;
	case AARCH64_INSN_ADSB_SUB_SETFLAGS:
		insn = 0x6B000000;
		break;
	default:
		pr_err("%s: unknown add/sub encoding %d\n", __func__, type);
		return fault;
	}
	return shifted_reg(insn, dst, src, reg, shift, variant, __func__);
}

u32 aarch64_insn_gen_data1(aarch64_insn_register dst, aarch64_insn_register src,
			   aarch64_insn_variant variant, aarch64_insn_data1_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_DATA1_REVERSE_16:
		insn = 0x5AC00400;
		break;
	case AARCH64_INSN_DATA1_REVERSE_32:
		insn = 0x5AC00800;
		break;
	case AARCH64_INSN_DATA1_REVERSE_64:
		if (variant != AARCH64_INSN_VARIANT_64BIT) {
			pr_err("%s: invalid variant for reverse64 %d\n", __func__, variant);
			return fault;
		}
		insn = 0x5AC00C00;
		break;
	default:
		pr_err("%s: unknown data1 encoding %d\n", __func__, type);
		return fault;
	}
	insn = encode_variant(insn, variant, __func__);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RD, insn, dst);
	return aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RN, insn, src);
}

u32 aarch64_insn_gen_data2(aarch64_insn_register dst, aarch64_insn_register src,
			   aarch64_insn_register reg, aarch64_insn_variant variant,
			   aarch64_insn_data2_type type)
{
	static constexpr u32 ops[] = {0x1AC00800, 0x1AC00C00, 0x1AC02000,
				      0x1AC02400, 0x1AC02800, 0x1AC02C00};
	if ((unsigned)type >= sizeof(ops) / sizeof(ops[0])) {
		pr_err("%s: unknown data2 encoding %d\n", __func__, type);
		return fault;
	}
	u32 insn = encode_variant(ops[type], variant, __func__);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RD, insn, dst);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RN, insn, src);
	return aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RM, insn, reg);
}

u32 aarch64_insn_gen_data3(aarch64_insn_register dst, aarch64_insn_register src,
			   aarch64_insn_register reg1, aarch64_insn_register reg2,
			   aarch64_insn_variant variant, aarch64_insn_data3_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_DATA3_MADD:
		insn = 0x1B000000;
		break;
	case AARCH64_INSN_DATA3_MSUB:
		insn = 0x1B008000;
		break;
	default:
		pr_err("%s: unknown data3 encoding %d\n", __func__, type);
		return fault;
	}
	insn = encode_variant(insn, variant, __func__);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RD, insn, dst);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RA, insn, src);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RN, insn, reg1);
	return aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RM, insn, reg2);
}

u32 aarch64_insn_gen_logical_shifted_reg(aarch64_insn_register dst, aarch64_insn_register src,
					 aarch64_insn_register reg, int shift,
					 aarch64_insn_variant variant,
					 aarch64_insn_logic_type type)
{
	static constexpr u32 ops[] = {0x0A000000, 0x0A200000, 0x2A000000, 0x2A200000,
				      0x4A000000, 0x4A200000, 0x6A000000, 0x6A200000};
	if ((unsigned)type >= sizeof(ops) / sizeof(ops[0])) {
		pr_err("%s: unknown logical encoding %d\n", __func__, type);
		return fault;
	}
	return shifted_reg(ops[type], dst, src, reg, shift, variant,
			   "aarch64_insn_gen_logical_shifted_reg");
}

u32 aarch64_insn_gen_move_reg(aarch64_insn_register dst, aarch64_insn_register src,
			      aarch64_insn_variant variant)
{
	return aarch64_insn_gen_logical_shifted_reg(dst, AARCH64_INSN_REG_ZR, src, 0, variant,
						    AARCH64_INSN_LOGIC_ORR);
}

u32 aarch64_insn_gen_adr(unsigned long pc, unsigned long addr, aarch64_insn_register reg,
			 aarch64_insn_adr_type type)
{
	u32 insn;
	s64 offset;
	switch (type) {
	case AARCH64_INSN_ADR_TYPE_ADR:
		insn = aarch64_insn_get_adr_value();
		offset = (s64)addr - (s64)pc;
		break;
	case AARCH64_INSN_ADR_TYPE_ADRP:
		insn = aarch64_insn_get_adrp_value();
		offset = ((s64)addr - (s64)(pc & ~0xFFFUL)) >> 12;
		break;
	default:
		pr_err("%s: unknown adr encoding %d\n", __func__, type);
		return fault;
	}
	if (offset < -SZ_1M || offset >= SZ_1M)
		return fault;
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RD, insn, reg);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_ADR, insn, (u64)offset);
}

namespace {

// The N:immr:imms fields of a bitmask immediate, or the failure word.
u32 encode_bitmask_immediate(u64 imm, aarch64_insn_variant variant, u32 insn)
{
	u32 esz = reg_size(variant);
	u64 mask = esz == 64 ? ~0ULL : (1ULL << esz) - 1;

	// All zeros, all ones and anything wider than the register: no.
	if (!imm || imm == mask || (imm & ~mask))
		return fault;

	// The smallest element that repeats to make the value.
	for (u32 tmp = esz / 2; tmp >= 2; tmp /= 2) {
		u64 emask = (1ULL << tmp) - 1;
		if ((imm & emask) != ((imm >> tmp) & emask))
			break;
		esz = tmp;
		mask = emask;
	}

	u32 n = esz == 64 ? 1 : 0;
	imm &= mask;
	u32 ones = (u32)__builtin_popcountll(imm);

	// imms: the run length minus one, behind the element-size marker.
	u32 imms = (ones - 1) | (0xFu << (__builtin_ctz(esz) + 1));
	imms &= 0x3F;

	u32 ror;
	u64 run = imm >> __builtin_ctzll(imm);
	if ((run & (run + 1)) == 0) {
		// One run of ones: rotated right by the run's start.
		ror = (u32)__builtin_ctzll(imm);
	} else {
		// Ones wrapping around the element: the zeros must be one run,
		// and the rotation ends just above it.
		u64 zeros = ~(imm | ~mask);
		u64 zrun = zeros >> __builtin_ctzll(zeros);
		if ((zrun & (zrun + 1)) != 0)
			return fault;
		ror = 64 - (u32)__builtin_clzll(zeros);
	}

	u32 immr = (esz - ror) & (esz - 1);
	insn = aarch64_insn_encode_immediate(AARCH64_INSN_IMM_N, insn, n);
	insn = aarch64_insn_encode_immediate(AARCH64_INSN_IMM_R, insn, immr);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_S, insn, imms);
}

} // namespace

u32 aarch64_insn_gen_logical_immediate(aarch64_insn_logic_type type,
				       aarch64_insn_variant variant, aarch64_insn_register Rn,
				       aarch64_insn_register Rd, u64 imm)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_LOGIC_AND:
		insn = 0x12000000;
		break;
	case AARCH64_INSN_LOGIC_ORR:
		insn = 0x32000000;
		break;
	case AARCH64_INSN_LOGIC_EOR:
		insn = 0x52000000;
		break;
	case AARCH64_INSN_LOGIC_AND_SETFLAGS:
		insn = 0x72000000;
		break;
	default:
		pr_err("%s: unknown logical encoding %d\n", __func__, type);
		return fault;
	}
	insn = encode_variant(insn, variant, "aarch64_encode_immediate");
	if (insn == fault)
		return fault;
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RD, insn, Rd);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RN, insn, Rn);
	return encode_bitmask_immediate(imm, variant, insn);
}

u32 aarch64_insn_gen_extr(aarch64_insn_variant variant, aarch64_insn_register Rm,
			  aarch64_insn_register Rn, aarch64_insn_register Rd, u8 lsb)
{
	u32 insn;
	switch (variant) {
	case AARCH64_INSN_VARIANT_32BIT:
		if (lsb > 31)
			return fault;
		insn = 0x13800000;
		break;
	case AARCH64_INSN_VARIANT_64BIT:
		if (lsb > 63)
			return fault;
		insn = 0x93C00000;
		break;
	default:
		pr_err("%s: unknown variant encoding %d\n", __func__, variant);
		return fault;
	}
	insn = aarch64_insn_encode_immediate(AARCH64_INSN_IMM_S, insn, lsb);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RM, insn, Rm);
	insn = aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RN, insn, Rn);
	return aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RD, insn, Rd);
}

} // namespace zorka
