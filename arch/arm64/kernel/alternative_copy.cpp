// The default copier of alternative sites: the replacement instructions
// are written over the site, re-aimed where they address by PC.
#include <asm/alternative.h>
#include <asm/insn.h>
#include <zorka/bug.h>

namespace zorka {

namespace {

constexpr unsigned long PAGE_MASK_4K = ~0xFFFUL;

// A branch whose target lies within the replacement itself (its end
// included: that is the end of the site once copied) keeps its offset.
bool branch_leaves_replacement(const alt_instr *alt, unsigned long target)
{
	unsigned long repl = (unsigned long)ALT_REPL_PTR(alt);
	return !(target >= repl && target <= repl + alt->alt_len);
}

u32 get_alt_insn(const alt_instr *alt, const u32 *insnptr, const u32 *altinsnptr)
{
	u32 insn = __builtin_bit_cast(u32, *altinsnptr); // little-endian text

	if (aarch64_insn_is_branch_imm(insn)) {
		s32 offset = aarch64_get_branch_offset(insn);
		unsigned long target = (unsigned long)altinsnptr + offset;
		// Same target, from the site's address.
		if (branch_leaves_replacement(alt, target))
			insn = aarch64_set_branch_offset(insn, (s32)(target - (unsigned long)insnptr));
	} else if (aarch64_insn_is_adrp(insn)) {
		// The same page, counted from the site's page.
		s32 orig_offset = aarch64_insn_adrp_get_offset(insn);
		unsigned long target = ((unsigned long)altinsnptr & PAGE_MASK_4K) + orig_offset;
		s32 new_offset = (s32)(target - ((unsigned long)insnptr & PAGE_MASK_4K));
		insn = aarch64_insn_adrp_set_offset(insn, new_offset);
	} else if (aarch64_insn_uses_literal(insn)) {
		// A literal load cannot be moved: the sequence is unusable.
		BUG();
	}
	return insn;
}

} // namespace

void patch_alternative(const alt_instr *alt, u32 *origptr, u32 *updptr, int nr_inst)
{
	const u32 *replptr = ALT_REPL_PTR(alt);
	for (int i = 0; i < nr_inst; i++)
		updptr[i] = get_alt_insn(alt, origptr + i, replptr + i);
}

} // namespace zorka
