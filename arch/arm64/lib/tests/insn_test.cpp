// The instruction encoder against the assembler: every generator is driven
// with random arguments, the same instruction is written as assembly text,
// and llvm-mc must accept it exactly when the generator does and encode it
// to the same word. Range and encodability checks (branch reach, bitmask
// immediates, pair offsets, shift amounts) are thereby checked against the
// assembler's own rules. Every 32-bit bitmask immediate is checked, not a
// random few.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include <asm/insn.h>

using namespace zorka;

namespace {

struct encoded {
	std::string text; // the instruction as assembly
	u32 ours;	  // what the generator returned
};

// Assembles each line on its own; nullopt where the assembler refuses it.
std::vector<std::optional<u32>> assemble(const std::vector<std::string> &lines)
{
	char src[] = "/tmp/zorka-insn-XXXXXX";
	int fd = mkstemp(src);
	EXPECT_GE(fd, 0);
	std::string all;
	for (auto &l : lines)
		all += l + "\n";
	EXPECT_EQ(write(fd, all.data(), all.size()), (ssize_t)all.size());
	close(fd);
	std::string err = std::string(src) + ".err";
	std::string cmd = "llvm-mc-19 -triple=aarch64 -mattr=+lse -show-encoding " +
			  std::string(src) + " 2>" + err;

	std::vector<bool> failed(lines.size() + 1, false);
	std::vector<u32> words;
	FILE *out = popen(cmd.c_str(), "r");
	EXPECT_NE(out, nullptr);
	char buf[512];
	while (fgets(buf, sizeof(buf), out)) {
		const char *p = strstr(buf, "encoding: [");
		if (!p)
			continue;
		unsigned b[4];
		EXPECT_EQ(sscanf(p, "encoding: [0x%x,0x%x,0x%x,0x%x]", &b[0], &b[1], &b[2], &b[3]), 4);
		words.push_back(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
	}
	pclose(out);

	FILE *e = fopen(err.c_str(), "r");
	EXPECT_NE(e, nullptr);
	std::string prefix = std::string(src) + ":";
	while (fgets(buf, sizeof(buf), e)) {
		if (strncmp(buf, prefix.c_str(), prefix.size()) || !strstr(buf, "error:"))
			continue;
		size_t line = strtoul(buf + prefix.size(), nullptr, 10);
		if (line >= 1 && line <= lines.size())
			failed[line - 1] = true;
	}
	fclose(e);
	unlink(src);
	unlink(err.c_str());

	std::vector<std::optional<u32>> result;
	size_t next = 0;
	for (size_t i = 0; i < lines.size(); i++) {
		if (failed[i]) {
			result.push_back(std::nullopt);
		} else {
			EXPECT_LT(next, words.size());
			result.push_back(next < words.size() ? std::optional<u32>(words[next++]) : std::nullopt);
		}
	}
	EXPECT_EQ(next, words.size());
	return result;
}

void check_against_assembler(const std::vector<encoded> &cases)
{
	std::vector<std::string> lines;
	for (auto &c : cases)
		lines.push_back(c.text);
	auto words = assemble(lines);
	ASSERT_EQ(words.size(), cases.size());
	int accepted = 0;
	for (size_t i = 0; i < cases.size(); i++) {
		if (!words[i]) {
			EXPECT_EQ(cases[i].ours, AARCH64_BREAK_FAULT)
				<< cases[i].text << ": assembler refuses, generator gave 0x" << std::hex
				<< cases[i].ours;
		} else {
			accepted++;
			EXPECT_EQ(cases[i].ours, *words[i])
				<< cases[i].text << ": assembler 0x" << std::hex << *words[i];
		}
	}
	// Both outcomes must be exercised for the comparison to mean anything.
	EXPECT_GT(accepted, 0);
}

std::string hex(u64 v)
{
	char b[32];
	snprintf(b, sizeof(b), "0x%llx", (unsigned long long)v);
	return b;
}

struct gen {
	std::mt19937_64 rng{zorka_test_seed(0x1ec0de)};

	u64 below(u64 n) { return rng() % n; }
	bool coin() { return rng() & 1; }
	// A general register other than 31 (which means SP or ZR by context).
	aarch64_insn_register reg() { return (aarch64_insn_register)below(31); }
	aarch64_insn_variant variant()
	{
		return coin() ? AARCH64_INSN_VARIANT_64BIT : AARCH64_INSN_VARIANT_32BIT;
	}
	// A signed offset in [-limit, limit), a multiple of `align`, now and then
	// just past the ends or unaligned.
	s64 offset(s64 limit, s64 align)
	{
		switch (below(6)) {
		case 0:
			return limit;
		case 1:
			return -limit - align;
		case 2:
			return (s64)(below((u64)limit) | 1);
		default:
			return ((s64)below(2 * (u64)limit) - limit) & ~(align - 1);
		}
	}
};

std::string r(aarch64_insn_variant v, int n)
{
	return (v == AARCH64_INSN_VARIANT_64BIT ? "x" : "w") + std::to_string(n);
}

std::string x(int n)
{
	return "x" + std::to_string(n);
}

// Every 32-bit bitmask immediate, ascending: in an element of 2..32 bits a
// run of 1..e-1 ones, rotated right by 0..e-1, repeated across the word.
std::vector<u32> all_bitmask_immediates_32()
{
	std::set<u32> found;
	for (unsigned esz = 2; esz <= 32; esz *= 2) {
		u32 emask = esz == 32 ? ~0u : (1u << esz) - 1;
		for (unsigned ones = 1; ones < esz; ones++) {
			u32 run = (1u << ones) - 1;
			for (unsigned rot = 0; rot < esz; rot++) {
				u32 elem = rot ? ((run >> rot) | (run << (esz - rot))) & emask : run;
				u32 imm = 0;
				for (unsigned s = 0; s < 32; s += esz)
					imm |= elem << s;
				found.insert(imm);
			}
		}
	}
	return {found.begin(), found.end()};
}

} // namespace

TEST(insn, branches_match_assembler)
{
	gen g;
	std::vector<encoded> c;
	static const char *conds[] = {"eq", "ne", "hs", "lo", "mi", "pl", "vs", "vc",
				      "hi", "ls", "ge", "lt", "gt", "le", "al"};
	for (int i = 0; i < 400; i++) {
		unsigned long pc = 0xffffffc008000000UL + (g.below(1 << 20) << 2);
		s64 off = g.offset(128 << 20, 4);
		bool link = g.coin();
		c.push_back({std::string(link ? "bl #" : "b #") + std::to_string(off),
			     aarch64_insn_gen_branch_imm(pc, pc + off,
							 link ? AARCH64_INSN_BRANCH_LINK
							      : AARCH64_INSN_BRANCH_NOLINK)});

		off = g.offset(1 << 20, 4);
		auto v = g.variant();
		int rt = (int)g.reg();
		bool nz = g.coin();
		c.push_back({std::string(nz ? "cbnz " : "cbz ") + r(v, rt) + ", #" + std::to_string(off),
			     aarch64_insn_gen_comp_branch_imm(
				     pc, pc + off, (aarch64_insn_register)rt, v,
				     nz ? AARCH64_INSN_BRANCH_COMP_NONZERO : AARCH64_INSN_BRANCH_COMP_ZERO)});

		off = g.offset(1 << 20, 4);
		int cond = (int)g.below(15);
		c.push_back({std::string("b.") + conds[cond] + " #" + std::to_string(off),
			     aarch64_insn_gen_cond_branch_imm(pc, pc + off, (aarch64_insn_condition)cond)});
	}
	static const char *breg[] = {"br", "blr", "ret"};
	for (int t = 0; t < 3; t++) {
		int rn = (int)g.reg();
		c.push_back({std::string(breg[t]) + " " + x(rn),
			     aarch64_insn_gen_branch_reg((aarch64_insn_register)rn,
							 (aarch64_insn_branch_type)t)});
	}
	check_against_assembler(c);
}

TEST(insn, arithmetic_and_logic_match_assembler)
{
	gen g;
	std::vector<encoded> c;
	static const char *adsb[] = {"add", "sub", "adds", "subs"};
	static const char *logic[] = {"and", "bic", "orr", "orn", "eor", "eon", "ands", "bics"};
	static const char *mov[] = {"movz", "movk", "movn"};
	static const char *bfm[] = {"bfm", "ubfm", "sbfm"};
	static const char *data2[] = {"udiv", "sdiv", "lslv", "lsrv", "asrv", "rorv"};
	for (int i = 0; i < 300; i++) {
		auto v = g.variant();
		int d = (int)g.reg(), n = (int)g.reg(), m = (int)g.reg(), a = (int)g.reg();
		auto D = (aarch64_insn_register)d, N = (aarch64_insn_register)n,
		     M = (aarch64_insn_register)m, A = (aarch64_insn_register)a;

		int t = (int)g.below(4);
		int imm;
		switch (g.below(3)) {
		case 0:
			imm = (int)g.below(4096);
			break;
		case 1:
			imm = (int)(g.below(4096) << 12);
			break;
		default:
			imm = (int)g.below(1 << 25);
			break;
		}
		c.push_back({std::string(adsb[t]) + " " + r(v, d) + ", " + r(v, n) + ", #" +
				     std::to_string(imm),
			     aarch64_insn_gen_add_sub_imm(D, N, imm, v, (aarch64_insn_adsb_type)t)});

		int shift = (int)g.below(70);
		c.push_back({std::string(adsb[t]) + " " + r(v, d) + ", " + r(v, n) + ", " + r(v, m) +
				     ", lsl #" + std::to_string(shift),
			     aarch64_insn_gen_add_sub_shifted_reg(D, N, M, shift, v,
								  (aarch64_insn_adsb_type)t)});

		int lt = (int)g.below(8);
		c.push_back({std::string(logic[lt]) + " " + r(v, d) + ", " + r(v, n) + ", " + r(v, m) +
				     ", lsl #" + std::to_string(shift),
			     aarch64_insn_gen_logical_shifted_reg(D, N, M, shift, v,
								  (aarch64_insn_logic_type)lt)});

		int mt = (int)g.below(3);
		int mimm = (int)g.below(0x10000);
		int mshift = (int)g.below(4) * 16;
		// movk/movn/movz spelled out so the assembler takes them as they are.
		c.push_back({std::string(mov[mt]) + " " + r(v, d) + ", #" + std::to_string(mimm) +
				     ", lsl #" + std::to_string(mshift),
			     aarch64_insn_gen_movewide(D, mimm, mshift, v,
						       (aarch64_insn_movewide_type)mt)});

		int bt = (int)g.below(3);
		int immr = (int)g.below(70), imms = (int)g.below(70);
		c.push_back({std::string(bfm[bt]) + " " + r(v, d) + ", " + r(v, n) + ", #" +
				     std::to_string(immr) + ", #" + std::to_string(imms),
			     aarch64_insn_gen_bitfield(D, N, immr, imms, v,
						       (aarch64_insn_bitfield_type)bt)});

		int d2 = (int)g.below(6);
		c.push_back({std::string(data2[d2]) + " " + r(v, d) + ", " + r(v, n) + ", " + r(v, m),
			     aarch64_insn_gen_data2(D, N, M, v, (aarch64_insn_data2_type)d2)});

		bool sub = g.coin();
		c.push_back({std::string(sub ? "msub " : "madd ") + r(v, d) + ", " + r(v, n) + ", " +
				     r(v, m) + ", " + r(v, a),
			     aarch64_insn_gen_data3(D, A, N, M, v,
						    sub ? AARCH64_INSN_DATA3_MSUB
							: AARCH64_INSN_DATA3_MADD)});

		int lsb = (int)g.below(70);
		c.push_back({"extr " + r(v, d) + ", " + r(v, n) + ", " + r(v, m) + ", #" +
				     std::to_string(lsb),
			     aarch64_insn_gen_extr(v, M, N, D, (u8)lsb)});
	}
	static const char *data1[] = {"rev16", "rev32", "rev"};
	for (int t = 0; t < 3; t++) {
		for (auto v : {AARCH64_INSN_VARIANT_32BIT, AARCH64_INSN_VARIANT_64BIT}) {
			// rev32 of a W register is plain rev: write the 64-bit
			// reverse only where it exists, as the generator does.
			std::string name = data1[t];
			if (v == AARCH64_INSN_VARIANT_32BIT && t == 1)
				name = "rev";
			if (v == AARCH64_INSN_VARIANT_32BIT && t == 2)
				name = "rev64";
			c.push_back({name + " " + r(v, 1) + ", " + r(v, 2),
				     aarch64_insn_gen_data1(AARCH64_INSN_REG_1, AARCH64_INSN_REG_2, v,
							    (aarch64_insn_data1_type)t)});
		}
	}
	c.push_back({"mov x3, x4", aarch64_insn_gen_move_reg(AARCH64_INSN_REG_3, AARCH64_INSN_REG_4,
							     AARCH64_INSN_VARIANT_64BIT)});
	c.push_back({"mov w3, w4", aarch64_insn_gen_move_reg(AARCH64_INSN_REG_3, AARCH64_INSN_REG_4,
							     AARCH64_INSN_VARIANT_32BIT)});
	{
		zorka_test::klog_clear();
		check_against_assembler(c);
	}
}

TEST(insn, bitmask_immediates_match_assembler)
{
	gen g;
	std::vector<encoded> c;
	static const char *logic[] = {"and", "", "orr", "", "eor", "", "ands"};
	for (int i = 0; i < 2000; i++) {
		auto v = g.variant();
		u64 imm;
		if (g.below(3)) {
			// A real bitmask pattern: a rotated run in an element,
			// repeated; sometimes with a stray bit to spoil it.
			unsigned esz = 2u << g.below(v == AARCH64_INSN_VARIANT_64BIT ? 6 : 5);
			unsigned ones = 1 + (unsigned)g.below(esz - 1);
			unsigned rot = (unsigned)g.below(esz);
			u64 elem = (ones >= 64 ? ~0ULL : (1ULL << ones) - 1);
			u64 emask = esz == 64 ? ~0ULL : (1ULL << esz) - 1;
			elem = ((elem >> rot) | (elem << ((esz - rot) % esz))) & emask;
			if (rot == 0)
				elem = (ones >= 64 ? ~0ULL : (1ULL << ones) - 1);
			imm = 0;
			for (unsigned s = 0; s < 64; s += esz)
				imm |= elem << s;
			if (v == AARCH64_INSN_VARIANT_32BIT)
				imm &= 0xFFFFFFFF;
			if (g.below(4) == 0)
				imm ^= 1ULL << g.below(v == AARCH64_INSN_VARIANT_64BIT ? 64 : 32);
		} else {
			imm = g.rng();
			if (v == AARCH64_INSN_VARIANT_32BIT && g.coin())
				imm &= 0xFFFFFFFF;
		}
		int t = std::vector<int>{0, 2, 4, 6}[g.below(4)];
		int d = (int)g.reg(), n = (int)g.reg();
		c.push_back({std::string(logic[t]) + " " + r(v, d) + ", " + r(v, n) + ", #" + hex(imm),
			     aarch64_insn_gen_logical_immediate((aarch64_insn_logic_type)t, v,
								(aarch64_insn_register)n,
								(aarch64_insn_register)d, imm)});
	}
	check_against_assembler(c);
}

TEST(insn, every_32bit_bitmask_immediate_matches_assembler)
{
	auto imms = all_bitmask_immediates_32();
	ASSERT_EQ(imms.size(), 1302u);
	static const struct {
		const char *name;
		aarch64_insn_logic_type type;
	} ops[] = {{"and", AARCH64_INSN_LOGIC_AND},
		   {"orr", AARCH64_INSN_LOGIC_ORR},
		   {"eor", AARCH64_INSN_LOGIC_EOR},
		   {"ands", AARCH64_INSN_LOGIC_AND_SETFLAGS}};
	auto v = AARCH64_INSN_VARIANT_32BIT;
	std::vector<encoded> c;
	for (size_t i = 0; i < imms.size(); i++) {
		// Ops and registers turn over from one value to the next, so each
		// element size meets all four ops and a spread of registers.
		auto &op = ops[i % 4];
		int d = (int)(i % 31), n = (int)((i * 7 + 3) % 31);
		c.push_back({std::string(op.name) + " " + r(v, d) + ", " + r(v, n) + ", #" + hex(imms[i]),
			     aarch64_insn_gen_logical_immediate(op.type, v, (aarch64_insn_register)n,
								(aarch64_insn_register)d, imms[i])});
	}
	check_against_assembler(c);
}

// The refusal side: an encoding must come back for exactly the values above
// and the failure word for every other one. All 2^32 values take over half a
// minute under the sanitizers, so this walks a dense deterministic sample:
// every value of at most four runs of ones, every value that repeats each 16
// bits, and every bitmask immediate with one or two bits flipped or one
// (wrapping) run of bits flipped.
TEST(insn, other_32bit_values_are_not_bitmask_immediates)
{
	auto imms = all_bitmask_immediates_32();
	u64 checked = 0, wrong = 0;
	u32 first_wrong = 0;
	auto check = [&](u32 v) {
		bool valid = std::binary_search(imms.begin(), imms.end(), v);
		u32 insn = aarch64_insn_gen_logical_immediate(AARCH64_INSN_LOGIC_AND,
							      AARCH64_INSN_VARIANT_32BIT,
							      AARCH64_INSN_REG_1, AARCH64_INSN_REG_2, v);
		checked++;
		if ((insn != AARCH64_BREAK_FAULT) != valid && !wrong++)
			first_wrong = v;
	};

	// Up to eight places where a bit differs from the one below it, going
	// round the word: choose the places, then fill in from bit 0 either way.
	for (int t = 0; t <= 8; t += 2) {
		u64 places = t ? (1ULL << t) - 1 : 0;
		while (places < (1ULL << 32)) {
			u32 bits = (u32)places & ~1u; // bit 0 follows from the others
			bits ^= bits << 1;
			bits ^= bits << 2;
			bits ^= bits << 4;
			bits ^= bits << 8;
			bits ^= bits << 16;
			check(bits);
			check(~bits);
			if (!places)
				break;
			u64 low = places & -places, up = places + low;
			places = (((places ^ up) >> 2) / low) | up;
		}
	}

	for (u32 half = 0; half <= 0xFFFF; half++)
		check(half | half << 16);

	for (u32 imm : imms) {
		for (int i = 0; i < 32; i++) {
			for (int j = i; j < 32; j++)
				check(imm ^ (1u << i) ^ (i == j ? 0 : 1u << j));
			for (int len = 1; len <= 32; len++) {
				u32 run = len == 32 ? ~0u : (1u << len) - 1;
				check(imm ^ ((run << i) | (i ? run >> (32 - i) : 0)));
			}
		}
	}

	// 2 * (C(32,0) + C(32,2) + ... + C(32,8)) + 2^16 + 1302 * (528 + 32 * 32)
	EXPECT_EQ(checked, 25008138u);
	EXPECT_EQ(wrong, 0u) << "first: " << hex(first_wrong);
}

TEST(insn, memory_access_matches_assembler)
{
	gen g;
	std::vector<encoded> c;
	static const char *ld[] = {"ldrb w", "ldrh w", "ldr w", "ldr x"};
	static const char *st[] = {"strb w", "strh w", "str w", "str x"};
	static const char *ldx[] = {"ldxrb w", "ldxrh w", "ldxr w", "ldxr x"};
	static const char *stx[] = {"stxrb w", "stxrh w", "stxr w", "stxr w"};
	static const char *prfop[] = {"pld", "pli", "pst"};
	for (int i = 0; i < 300; i++) {
		// Distinct registers: the assembler refuses some overlaps.
		int t = (int)g.below(30), t2 = (t + 1 + (int)g.below(28)) % 30;
		int n = 30;
		int s = (t2 + 1) % 30 == t ? (t2 + 2) % 30 : (t2 + 1) % 30;
		auto T = (aarch64_insn_register)t, T2 = (aarch64_insn_register)t2,
		     Nr = (aarch64_insn_register)n, S = (aarch64_insn_register)s;
		int size = (int)g.below(4);
		bool load = g.coin();
		c.push_back({std::string(load ? ld[size] : st[size]) + std::to_string(t) + ", [x30, " +
				     x(s) + "]",
			     aarch64_insn_gen_load_store_reg(
				     T, Nr, S, (aarch64_insn_size_type)size,
				     load ? AARCH64_INSN_LDST_LOAD_REG_OFFSET
					  : AARCH64_INSN_LDST_STORE_REG_OFFSET)});

		std::string ex = load ? std::string(ldx[size]) + std::to_string(t) + ", [x30]"
				      : std::string(stx[size]) + std::to_string(s) + ", " +
						(size == 3 ? "x" : "w") + std::to_string(t) + ", [x30]";
		// A load's status field is all ones: the caller passes the zero register.
		c.push_back({ex, aarch64_insn_gen_load_store_ex(T, Nr, load ? AARCH64_INSN_REG_ZR : S,
								(aarch64_insn_size_type)size,
								load ? AARCH64_INSN_LDST_LOAD_EX
								     : AARCH64_INSN_LDST_STORE_EX)});

		auto v = g.variant();
		int scale = v == AARCH64_INSN_VARIANT_64BIT ? 8 : 4;
		int off = (int)g.offset(64 * scale, scale);
		int pt = 2 + (int)g.below(4);
		bool pre = pt < 4, pload = (pt & 1) == 0;
		std::string addr = pre ? "[x30, #" + std::to_string(off) + "]!"
				       : "[x30], #" + std::to_string(off);
		c.push_back({std::string(pload ? "ldp " : "stp ") + r(v, t) + ", " + r(v, t2) + ", " + addr,
			     aarch64_insn_gen_load_store_pair(T, T2, Nr, off, v,
							      (aarch64_insn_ldst_type)pt)});

		bool wide = g.coin();
		auto sz = wide ? AARCH64_INSN_SIZE_64 : AARCH64_INSN_SIZE_32;
		std::string R = wide ? "x" : "w";
		c.push_back({"ldadd " + R + std::to_string(s) + ", " + R + std::to_string(t) + ", [x30]",
			     aarch64_insn_gen_ldadd(T, Nr, S, sz)});
		c.push_back({"stadd " + R + std::to_string(s) + ", [x30]", aarch64_insn_gen_stadd(Nr, S, sz)});
	}
	for (int type = 0; type < 3; type++)
		for (int target = 0; target < 3; target++)
			for (int policy = 0; policy < 2; policy++)
				c.push_back({std::string("prfm ") + prfop[type] + "l" +
						     std::to_string(target + 1) +
						     (policy ? "strm" : "keep") + ", [x7]",
					     aarch64_insn_gen_prefetch(
						     AARCH64_INSN_REG_7, (aarch64_insn_prfm_type)type,
						     (aarch64_insn_prfm_target)target,
						     (aarch64_insn_prfm_policy)policy)});
	check_against_assembler(c);
}

TEST(insn, pc_relative_addresses_match_assembler)
{
	gen g;
	std::vector<encoded> c;
	for (int i = 0; i < 400; i++) {
		unsigned long pc = 0xffffffc008000000UL + (g.below(1 << 20) << 2);
		int d = (int)g.reg();
		s64 off = g.offset(1 << 20, 1);
		c.push_back({"adr " + x(d) + ", #" + std::to_string(off),
			     aarch64_insn_gen_adr(pc, pc + off, (aarch64_insn_register)d,
						  AARCH64_INSN_ADR_TYPE_ADR)});
		s64 pages = g.offset(1 << 20, 1);
		unsigned long target = (pc & ~0xFFFUL) + (pages << 12) + g.below(4096);
		c.push_back({"adrp " + x(d) + ", #" + std::to_string(pages << 12),
			     aarch64_insn_gen_adr(pc, target, (aarch64_insn_register)d,
						  AARCH64_INSN_ADR_TYPE_ADRP)});
	}
	check_against_assembler(c);
}

// The edge cases named for the encoder, and the messages that go with them.
TEST(insn, rejections_log_their_reason)
{
	struct {
		std::function<u32()> gen;
		const char *message; // nullptr: fails without a message
	} cases[] = {
		{[] { return aarch64_insn_gen_branch_imm(0x1000, 0x1000 + (128 << 20), AARCH64_INSN_BRANCH_NOLINK); },
		 "branch_imm_common: offset out of range"},
		{[] { return aarch64_insn_gen_branch_imm(0x1002, 0x2000, AARCH64_INSN_BRANCH_NOLINK); },
		 "branch_imm_common: A64 instructions must be word aligned"},
		{[] { return aarch64_insn_gen_cond_branch_imm(0x1000, 0x1000 + (2 << 20), AARCH64_INSN_COND_EQ); },
		 "branch_imm_common: offset out of range"},
		{[] { return aarch64_insn_gen_cond_branch_imm(0, 4, (aarch64_insn_condition)15); },
		 "aarch64_insn_gen_cond_branch_imm: unknown condition encoding 15"},
		{[] { return aarch64_insn_gen_add_sub_imm(AARCH64_INSN_REG_0, AARCH64_INSN_REG_1, 4097, AARCH64_INSN_VARIANT_64BIT, AARCH64_INSN_ADSB_ADD); },
		 "aarch64_insn_gen_add_sub_imm: invalid immediate encoding 4097"},
		{[] { return aarch64_insn_gen_movewide(AARCH64_INSN_REG_0, 1, 32, AARCH64_INSN_VARIANT_32BIT, AARCH64_INSN_MOVEWIDE_ZERO); },
		 "aarch64_insn_gen_movewide: invalid shift encoding 32"},
		{[] { return aarch64_insn_gen_logical_immediate(AARCH64_INSN_LOGIC_AND, AARCH64_INSN_VARIANT_64BIT, AARCH64_INSN_REG_0, AARCH64_INSN_REG_1, 0x5); },
		 nullptr},
		{[] { return aarch64_insn_gen_logical_immediate(AARCH64_INSN_LOGIC_BIC, AARCH64_INSN_VARIANT_64BIT, AARCH64_INSN_REG_0, AARCH64_INSN_REG_1, 0xFF); },
		 "aarch64_insn_gen_logical_immediate: unknown logical encoding 1"},
		{[] { return aarch64_insn_gen_load_store_pair(AARCH64_INSN_REG_0, AARCH64_INSN_REG_1, AARCH64_INSN_REG_2, 6, AARCH64_INSN_VARIANT_32BIT, AARCH64_INSN_LDST_LOAD_PAIR_PRE_INDEX); },
		 "aarch64_insn_gen_load_store_pair: offset must be multiples of 4 in the range of [-256, 252] 6"},
		{[] { return aarch64_insn_gen_load_store_reg(AARCH64_INSN_REG_0, AARCH64_INSN_REG_1, AARCH64_INSN_REG_2, (aarch64_insn_size_type)4, AARCH64_INSN_LDST_LOAD_REG_OFFSET); },
		 "aarch64_insn_encode_ldst_size: unknown size encoding 4"},
		{[] { return aarch64_insn_gen_ldadd(AARCH64_INSN_REG_0, AARCH64_INSN_REG_1, AARCH64_INSN_REG_2, AARCH64_INSN_SIZE_16); },
		 "aarch64_insn_gen_ldadd: unimplemented size encoding 1"},
		{[] { return aarch64_insn_gen_stadd(AARCH64_INSN_REG_1, AARCH64_INSN_REG_2, AARCH64_INSN_SIZE_8); },
		 "aarch64_insn_gen_ldadd: unimplemented size encoding 0"},
		{[] { return aarch64_insn_gen_data1(AARCH64_INSN_REG_0, AARCH64_INSN_REG_1, AARCH64_INSN_VARIANT_32BIT, AARCH64_INSN_DATA1_REVERSE_64); },
		 "aarch64_insn_gen_data1: invalid variant for reverse64 0"},
		{[] { return aarch64_insn_gen_prefetch(AARCH64_INSN_REG_0, (aarch64_insn_prfm_type)3, AARCH64_INSN_PRFM_TARGET_L1, AARCH64_INSN_PRFM_POLICY_KEEP); },
		 "aarch64_insn_encode_prfm_imm: unknown prfm type encoding 3"},
		{[] { return aarch64_insn_gen_branch_reg((aarch64_insn_register)32, AARCH64_INSN_BRANCH_NOLINK); },
		 "aarch64_insn_encode_register: unknown register encoding 32"},
		{[] { return aarch64_insn_gen_extr(AARCH64_INSN_VARIANT_32BIT, AARCH64_INSN_REG_0, AARCH64_INSN_REG_1, AARCH64_INSN_REG_2, 32); },
		 nullptr},
		{[] { return aarch64_insn_encode_immediate((aarch64_insn_imm_type)12, 0, 0); },
		 "aarch64_insn_encode_immediate: unknown immediate encoding 12"},
	};
	for (auto &c : cases) {
		zorka_test::klog_clear();
		EXPECT_EQ(c.gen(), AARCH64_BREAK_FAULT) << (c.message ? c.message : "silent");
		if (c.message)
			EXPECT_NE(zorka_test::klog().find(c.message), std::string::npos)
				<< "log was: " << zorka_test::klog();
		else
			EXPECT_EQ(zorka_test::klog(), "");
	}

	// The failure word passes through every field step unchanged.
	EXPECT_EQ(aarch64_insn_encode_immediate(AARCH64_INSN_IMM_12, AARCH64_BREAK_FAULT, 5), AARCH64_BREAK_FAULT);
	EXPECT_EQ(aarch64_insn_encode_register(AARCH64_INSN_REGTYPE_RD, AARCH64_BREAK_FAULT, AARCH64_INSN_REG_3),
		  AARCH64_BREAK_FAULT);

	// The named edges that do encode.
	EXPECT_EQ(aarch64_insn_decode_immediate(AARCH64_INSN_IMM_26,
		  aarch64_insn_gen_branch_imm(0x1000, 0x1000 + (128 << 20) - 4, AARCH64_INSN_BRANCH_NOLINK)),
		  0x1FFFFFFu);
	u32 add = aarch64_insn_gen_add_sub_imm(AARCH64_INSN_REG_0, AARCH64_INSN_REG_1, 4096,
					       AARCH64_INSN_VARIANT_64BIT, AARCH64_INSN_ADSB_ADD);
	EXPECT_EQ(aarch64_insn_decode_immediate(AARCH64_INSN_IMM_12, add), 1u);
	EXPECT_TRUE(add & (1u << 22));
	u32 orr = aarch64_insn_gen_logical_immediate(AARCH64_INSN_LOGIC_ORR, AARCH64_INSN_VARIANT_64BIT,
						     AARCH64_INSN_REG_0, AARCH64_INSN_REG_1,
						     0x00FF00FF00FF00FFULL);
	EXPECT_EQ(aarch64_insn_decode_immediate(AARCH64_INSN_IMM_N, orr), 0u);
	EXPECT_EQ(aarch64_insn_decode_immediate(AARCH64_INSN_IMM_R, orr), 0u);
	EXPECT_EQ(aarch64_insn_decode_immediate(AARCH64_INSN_IMM_S, orr), 0x27u);

	zorka_test::klog_clear();
	EXPECT_EQ(aarch64_insn_decode_register(AARCH64_INSN_REGTYPE_RS, 0xFFFFFFFF), 0u);
	EXPECT_NE(zorka_test::klog().find("aarch64_insn_decode_register: unknown register type encoding 6"),
		  std::string::npos);
}

TEST(insn, decoders_invert_the_encoders)
{
	gen g;
	for (int i = 0; i < 2000; i++) {
		unsigned long pc = 0x10000000 + (g.below(1 << 20) << 2);
		s64 far = ((s64)g.below(1 << 26) - (1 << 25)) * 4;
		u32 b = aarch64_insn_gen_branch_imm(pc, pc + far, AARCH64_INSN_BRANCH_LINK);
		EXPECT_EQ(aarch64_get_branch_offset(b), far);
		EXPECT_TRUE(aarch64_insn_is_branch_imm(b) && aarch64_insn_is_branch(b));
		s64 off = ((s64)g.below(1 << 19) - (1 << 18)) * 4;
		u32 cb = aarch64_insn_gen_comp_branch_imm(pc, pc + off, AARCH64_INSN_REG_5,
							  AARCH64_INSN_VARIANT_64BIT,
							  AARCH64_INSN_BRANCH_COMP_ZERO);
		EXPECT_EQ(aarch64_get_branch_offset(cb), off);
		s32 moved = (s32)(((s64)g.below(1 << 13) - (1 << 12)) * 4);
		EXPECT_EQ(aarch64_get_branch_offset(aarch64_set_branch_offset(cb, moved)), moved);

		s64 pages = (s64)g.below(1 << 21) - (1 << 20);
		u32 adrp = aarch64_insn_gen_adr(pc, (pc & ~0xFFFUL) + pages * 4096, AARCH64_INSN_REG_9,
						AARCH64_INSN_ADR_TYPE_ADRP);
		EXPECT_EQ(aarch64_insn_adrp_get_offset(adrp), (s32)(pages * 4096));
		EXPECT_TRUE(aarch64_insn_uses_literal(adrp));
		EXPECT_EQ(aarch64_insn_adrp_get_offset(aarch64_insn_adrp_set_offset(adrp, 0x7000)), 0x7000);
	}
	// A TBZ's 14-bit field.
	EXPECT_EQ(aarch64_get_branch_offset(0x36180041), 8); // tbz w1, #3, #8
	EXPECT_EQ(aarch64_get_branch_offset(0x3607FFE1), -4);
	// Register branches are branches but not immediate ones; nothing else is.
	u32 ret = aarch64_insn_gen_branch_reg(AARCH64_INSN_REG_LR, AARCH64_INSN_BRANCH_RETURN);
	EXPECT_TRUE(aarch64_insn_is_branch(ret));
	EXPECT_FALSE(aarch64_insn_is_branch_imm(ret));
	EXPECT_TRUE(aarch64_insn_is_branch(0xD65F0BFF)); // retaa
	EXPECT_TRUE(aarch64_insn_is_branch(0xD63F081F)); // blraa x0, sp
	EXPECT_FALSE(aarch64_insn_is_branch(aarch64_insn_gen_nop()));
	EXPECT_EQ(aarch64_insn_gen_nop(), 0xD503201Fu);
	EXPECT_EQ(aarch64_insn_extract_system_reg(0xD53BE040), 0xDF02u); // mrs x0, cntvct_el0
	EXPECT_TRUE(aarch32_insn_is_wide(0xE800));
	EXPECT_FALSE(aarch32_insn_is_wide(0xE7FF));
}
