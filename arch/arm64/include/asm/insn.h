// A64 instruction words: field helpers, classifiers and generators.
//
// Every generator checks its arguments; on a bad one it logs an error and
// returns AARCH64_BREAK_FAULT, a BRK that traps if it is emitted anyway.
// A field helper given the failure word returns it unchanged, so a chain of
// encoding steps carries the failure through.
#pragma once

#include <zorka/types.h>

namespace zorka {

// BRK #0x100: what a failed encoding becomes.
constexpr u32 AARCH64_BREAK_FAULT = 0xD4202000;
constexpr u32 AARCH64_INSN_SIZE = 4;

enum aarch64_insn_imm_type : int {
	AARCH64_INSN_IMM_ADR,
	AARCH64_INSN_IMM_26,
	AARCH64_INSN_IMM_19,
	AARCH64_INSN_IMM_16,
	AARCH64_INSN_IMM_14,
	AARCH64_INSN_IMM_12,
	AARCH64_INSN_IMM_9,
	AARCH64_INSN_IMM_7,
	AARCH64_INSN_IMM_6,
	AARCH64_INSN_IMM_S,
	AARCH64_INSN_IMM_R,
	AARCH64_INSN_IMM_N,
	AARCH64_INSN_IMM_MAX
};

enum aarch64_insn_register_type : int {
	AARCH64_INSN_REGTYPE_RT,
	AARCH64_INSN_REGTYPE_RN,
	AARCH64_INSN_REGTYPE_RT2,
	AARCH64_INSN_REGTYPE_RM,
	AARCH64_INSN_REGTYPE_RD,
	AARCH64_INSN_REGTYPE_RA,
	AARCH64_INSN_REGTYPE_RS,
};

enum aarch64_insn_register : int {
	AARCH64_INSN_REG_0 = 0,
	AARCH64_INSN_REG_1,
	AARCH64_INSN_REG_2,
	AARCH64_INSN_REG_3,
	AARCH64_INSN_REG_4,
	AARCH64_INSN_REG_5,
	AARCH64_INSN_REG_6,
	AARCH64_INSN_REG_7,
	AARCH64_INSN_REG_8,
	AARCH64_INSN_REG_9,
	AARCH64_INSN_REG_10,
	AARCH64_INSN_REG_11,
	AARCH64_INSN_REG_12,
	AARCH64_INSN_REG_13,
	AARCH64_INSN_REG_14,
	AARCH64_INSN_REG_15,
	AARCH64_INSN_REG_16,
	AARCH64_INSN_REG_17,
	AARCH64_INSN_REG_18,
	AARCH64_INSN_REG_19,
	AARCH64_INSN_REG_20,
	AARCH64_INSN_REG_21,
	AARCH64_INSN_REG_22,
	AARCH64_INSN_REG_23,
	AARCH64_INSN_REG_24,
	AARCH64_INSN_REG_25,
	AARCH64_INSN_REG_26,
	AARCH64_INSN_REG_27,
	AARCH64_INSN_REG_28,
	AARCH64_INSN_REG_29,
	AARCH64_INSN_REG_FP = 29,
	AARCH64_INSN_REG_30,
	AARCH64_INSN_REG_LR = 30,
	AARCH64_INSN_REG_ZR = 31,
	AARCH64_INSN_REG_SP = 31,
};

enum aarch64_insn_variant : int {
	AARCH64_INSN_VARIANT_32BIT,
	AARCH64_INSN_VARIANT_64BIT,
};

enum aarch64_insn_branch_type : int {
	AARCH64_INSN_BRANCH_NOLINK,
	AARCH64_INSN_BRANCH_LINK,
	AARCH64_INSN_BRANCH_RETURN,
	AARCH64_INSN_BRANCH_COMP_ZERO,
	AARCH64_INSN_BRANCH_COMP_NONZERO,
};

enum aarch64_insn_condition : int {
	AARCH64_INSN_COND_EQ,
	AARCH64_INSN_COND_NE,
	AARCH64_INSN_COND_CS,
	AARCH64_INSN_COND_CC,
	AARCH64_INSN_COND_MI,
	AARCH64_INSN_COND_PL,
	AARCH64_INSN_COND_VS,
	AARCH64_INSN_COND_VC,
	AARCH64_INSN_COND_HI,
	AARCH64_INSN_COND_LS,
	AARCH64_INSN_COND_GE,
	AARCH64_INSN_COND_LT,
	AARCH64_INSN_COND_GT,
	AARCH64_INSN_COND_LE,
	AARCH64_INSN_COND_AL,
};

enum aarch64_insn_size_type : int {
	AARCH64_INSN_SIZE_8,
	AARCH64_INSN_SIZE_16,
	AARCH64_INSN_SIZE_32,
	AARCH64_INSN_SIZE_64,
};

enum aarch64_insn_ldst_type : int {
	AARCH64_INSN_LDST_LOAD_REG_OFFSET,
	AARCH64_INSN_LDST_STORE_REG_OFFSET,
	AARCH64_INSN_LDST_LOAD_PAIR_PRE_INDEX,
	AARCH64_INSN_LDST_STORE_PAIR_PRE_INDEX,
	AARCH64_INSN_LDST_LOAD_PAIR_POST_INDEX,
	AARCH64_INSN_LDST_STORE_PAIR_POST_INDEX,
	AARCH64_INSN_LDST_LOAD_EX,
	AARCH64_INSN_LDST_STORE_EX,
};

enum aarch64_insn_adsb_type : int {
	AARCH64_INSN_ADSB_ADD,
	AARCH64_INSN_ADSB_SUB,
	AARCH64_INSN_ADSB_ADD_SETFLAGS,
	AARCH64_INSN_ADSB_SUB_SETFLAGS,
};

enum aarch64_insn_movewide_type : int {
	AARCH64_INSN_MOVEWIDE_ZERO,
	AARCH64_INSN_MOVEWIDE_KEEP,
	AARCH64_INSN_MOVEWIDE_INVERSE,
};

enum aarch64_insn_bitfield_type : int {
	AARCH64_INSN_BITFIELD_MOVE,
	AARCH64_INSN_BITFIELD_MOVE_UNSIGNED,
	AARCH64_INSN_BITFIELD_MOVE_SIGNED,
};

enum aarch64_insn_data1_type : int {
	AARCH64_INSN_DATA1_REVERSE_16,
	AARCH64_INSN_DATA1_REVERSE_32,
	AARCH64_INSN_DATA1_REVERSE_64,
};

enum aarch64_insn_data2_type : int {
	AARCH64_INSN_DATA2_UDIV,
	AARCH64_INSN_DATA2_SDIV,
	AARCH64_INSN_DATA2_LSLV,
	AARCH64_INSN_DATA2_LSRV,
	AARCH64_INSN_DATA2_ASRV,
	AARCH64_INSN_DATA2_RORV,
};

enum aarch64_insn_data3_type : int {
	AARCH64_INSN_DATA3_MADD,
	AARCH64_INSN_DATA3_MSUB,
};

enum aarch64_insn_logic_type : int {
	AARCH64_INSN_LOGIC_AND,
	AARCH64_INSN_LOGIC_BIC,
	AARCH64_INSN_LOGIC_ORR,
	AARCH64_INSN_LOGIC_ORN,
	AARCH64_INSN_LOGIC_EOR,
	AARCH64_INSN_LOGIC_EON,
	AARCH64_INSN_LOGIC_AND_SETFLAGS,
	AARCH64_INSN_LOGIC_BIC_SETFLAGS,
};

enum aarch64_insn_adr_type : int {
	AARCH64_INSN_ADR_TYPE_ADRP,
	AARCH64_INSN_ADR_TYPE_ADR,
};

enum aarch64_insn_prfm_type : int {
	AARCH64_INSN_PRFM_TYPE_PLD,
	AARCH64_INSN_PRFM_TYPE_PLI,
	AARCH64_INSN_PRFM_TYPE_PST,
};

enum aarch64_insn_prfm_target : int {
	AARCH64_INSN_PRFM_TARGET_L1,
	AARCH64_INSN_PRFM_TARGET_L2,
	AARCH64_INSN_PRFM_TARGET_L3,
};

enum aarch64_insn_prfm_policy : int {
	AARCH64_INSN_PRFM_POLICY_KEEP,
	AARCH64_INSN_PRFM_POLICY_STRM,
};

// CRm:op2 of a hint, already in place at bit 5.
enum aarch64_insn_hint_cr_op : int {
	AARCH64_INSN_HINT_NOP = 0x0 << 5,
	AARCH64_INSN_HINT_YIELD = 0x1 << 5,
	AARCH64_INSN_HINT_WFE = 0x2 << 5,
	AARCH64_INSN_HINT_WFI = 0x3 << 5,
	AARCH64_INSN_HINT_SEV = 0x4 << 5,
	AARCH64_INSN_HINT_SEVL = 0x5 << 5,
	AARCH64_INSN_HINT_PACIASP = 0x19 << 5,
	AARCH64_INSN_HINT_AUTIASP = 0x1D << 5,
	AARCH64_INSN_HINT_BTIC = 0x22 << 5,
	AARCH64_INSN_HINT_BTIJ = 0x24 << 5,
};
static_assert(AARCH64_INSN_HINT_PACIASP == 800 && AARCH64_INSN_HINT_AUTIASP == 928);
static_assert(AARCH64_INSN_HINT_BTIC == 1088 && AARCH64_INSN_HINT_BTIJ == 1152);

// Field helpers.
u32 aarch64_insn_encode_immediate(aarch64_insn_imm_type type, u32 insn, u64 imm);
u64 aarch64_insn_decode_immediate(aarch64_insn_imm_type type, u32 insn);
u32 aarch64_insn_encode_register(aarch64_insn_register_type type, u32 insn,
				 aarch64_insn_register reg);
u32 aarch64_insn_decode_register(aarch64_insn_register_type type, u32 insn);
s32 aarch64_get_branch_offset(u32 insn);
u32 aarch64_set_branch_offset(u32 insn, s32 offset);
s32 aarch64_insn_adrp_get_offset(u32 insn);
u32 aarch64_insn_adrp_set_offset(u32 insn, s32 offset);
u32 aarch64_insn_extract_system_reg(u32 insn);

bool aarch32_insn_is_wide(u32 insn);
u32 aarch32_insn_extract_reg_num(u32 insn, int offset);
u32 aarch32_insn_mcr_extract_opc2(u32 insn);
u32 aarch32_insn_mcr_extract_crm(u32 insn);

// Instruction classes, by mask and value.
#define __AARCH64_INSN_CLASS(name, mask, value)                                \
	constexpr bool aarch64_insn_is_##name(u32 code)                        \
	{                                                                      \
		return (code & (mask)) == (value);                             \
	}                                                                      \
	constexpr u32 aarch64_insn_get_##name##_value() { return (value); }

__AARCH64_INSN_CLASS(b, 0xFC000000, 0x14000000)
__AARCH64_INSN_CLASS(bl, 0xFC000000, 0x94000000)
__AARCH64_INSN_CLASS(cbz, 0x7F000000, 0x34000000)
__AARCH64_INSN_CLASS(cbnz, 0x7F000000, 0x35000000)
__AARCH64_INSN_CLASS(tbz, 0x7F000000, 0x36000000)
__AARCH64_INSN_CLASS(tbnz, 0x7F000000, 0x37000000)
__AARCH64_INSN_CLASS(bcond, 0xFF000010, 0x54000000)
__AARCH64_INSN_CLASS(br, 0xFFFFFC1F, 0xD61F0000)
__AARCH64_INSN_CLASS(br_auth, 0xFEFFF800, 0xD61F0800)
__AARCH64_INSN_CLASS(blr, 0xFFFFFC1F, 0xD63F0000)
__AARCH64_INSN_CLASS(blr_auth, 0xFEFFF800, 0xD63F0800)
__AARCH64_INSN_CLASS(ret, 0xFFFFFC1F, 0xD65F0000)
__AARCH64_INSN_CLASS(ret_auth, 0xFFFFFBFF, 0xD65F0BFF)
__AARCH64_INSN_CLASS(adr, 0x9F000000, 0x10000000)
__AARCH64_INSN_CLASS(adrp, 0x9F000000, 0x90000000)
__AARCH64_INSN_CLASS(ldr_lit, 0xBF000000, 0x18000000)
__AARCH64_INSN_CLASS(ldrsw_lit, 0xFF000000, 0x98000000)
__AARCH64_INSN_CLASS(prfm_lit, 0xFF000000, 0xD8000000)
__AARCH64_INSN_CLASS(hint, 0xFFFFF01F, 0xD503201F)
__AARCH64_INSN_CLASS(mrs, 0xFFF00000, 0xD5300000)
__AARCH64_INSN_CLASS(msr_reg, 0xFFF00000, 0xD5100000)
__AARCH64_INSN_CLASS(brk, 0xFFE0001F, 0xD4200000)

#undef __AARCH64_INSN_CLASS

bool aarch64_insn_is_branch_imm(u32 insn);
bool aarch64_insn_is_branch(u32 insn);
bool aarch64_insn_uses_literal(u32 insn);

// Generators.
u32 aarch64_insn_gen_hint(aarch64_insn_hint_cr_op op);
u32 aarch64_insn_gen_nop();
u32 aarch64_insn_gen_branch_imm(unsigned long pc, unsigned long addr,
				aarch64_insn_branch_type type);
u32 aarch64_insn_gen_comp_branch_imm(unsigned long pc, unsigned long addr,
				     aarch64_insn_register reg, aarch64_insn_variant variant,
				     aarch64_insn_branch_type type);
u32 aarch64_insn_gen_cond_branch_imm(unsigned long pc, unsigned long addr,
				     aarch64_insn_condition cond);
u32 aarch64_insn_gen_branch_reg(aarch64_insn_register reg, aarch64_insn_branch_type type);
u32 aarch64_insn_gen_load_store_reg(aarch64_insn_register reg, aarch64_insn_register base,
				    aarch64_insn_register offset, aarch64_insn_size_type size,
				    aarch64_insn_ldst_type type);
u32 aarch64_insn_gen_load_store_pair(aarch64_insn_register reg1, aarch64_insn_register reg2,
				     aarch64_insn_register base, int offset,
				     aarch64_insn_variant variant, aarch64_insn_ldst_type type);
u32 aarch64_insn_gen_load_store_ex(aarch64_insn_register reg, aarch64_insn_register base,
				   aarch64_insn_register state, aarch64_insn_size_type size,
				   aarch64_insn_ldst_type type);
u32 aarch64_insn_gen_ldadd(aarch64_insn_register result, aarch64_insn_register address,
			   aarch64_insn_register value, aarch64_insn_size_type size);
u32 aarch64_insn_gen_stadd(aarch64_insn_register address, aarch64_insn_register value,
			   aarch64_insn_size_type size);
u32 aarch64_insn_gen_prefetch(aarch64_insn_register base, aarch64_insn_prfm_type type,
			      aarch64_insn_prfm_target target, aarch64_insn_prfm_policy policy);
u32 aarch64_insn_gen_add_sub_imm(aarch64_insn_register dst, aarch64_insn_register src, int imm,
				 aarch64_insn_variant variant, aarch64_insn_adsb_type type);
u32 aarch64_insn_gen_bitfield(aarch64_insn_register dst, aarch64_insn_register src, int immr,
			      int imms, aarch64_insn_variant variant,
			      aarch64_insn_bitfield_type type);
u32 aarch64_insn_gen_movewide(aarch64_insn_register dst, int imm, int shift,
			      aarch64_insn_variant variant, aarch64_insn_movewide_type type);
u32 aarch64_insn_gen_add_sub_shifted_reg(aarch64_insn_register dst, aarch64_insn_register src,
					 aarch64_insn_register reg, int shift,
					 aarch64_insn_variant variant,
					 aarch64_insn_adsb_type type);
u32 aarch64_insn_gen_data1(aarch64_insn_register dst, aarch64_insn_register src,
			   aarch64_insn_variant variant, aarch64_insn_data1_type type);
u32 aarch64_insn_gen_data2(aarch64_insn_register dst, aarch64_insn_register src,
			   aarch64_insn_register reg, aarch64_insn_variant variant,
			   aarch64_insn_data2_type type);
u32 aarch64_insn_gen_data3(aarch64_insn_register dst, aarch64_insn_register src,
			   aarch64_insn_register reg1, aarch64_insn_register reg2,
			   aarch64_insn_variant variant, aarch64_insn_data3_type type);
u32 aarch64_insn_gen_logical_shifted_reg(aarch64_insn_register dst, aarch64_insn_register src,
					 aarch64_insn_register reg, int shift,
					 aarch64_insn_variant variant,
					 aarch64_insn_logic_type type);
u32 aarch64_insn_gen_move_reg(aarch64_insn_register dst, aarch64_insn_register src,
			      aarch64_insn_variant variant);
u32 aarch64_insn_gen_adr(unsigned long pc, unsigned long addr, aarch64_insn_register reg,
			 aarch64_insn_adr_type type);
u32 aarch64_insn_gen_logical_immediate(aarch64_insn_logic_type type,
				       aarch64_insn_variant variant, aarch64_insn_register Rn,
				       aarch64_insn_register Rd, u64 imm);
u32 aarch64_insn_gen_extr(aarch64_insn_variant variant, aarch64_insn_register Rm,
			  aarch64_insn_register Rn, aarch64_insn_register Rd, u8 lsb);

} // namespace zorka
