// Patching the alternative instruction sites.
#pragma once

#include <asm/alternative-macros.h>
#include <zorka/types.h>

namespace zorka {

// One site, 12 bytes, self-relative: the offsets count from the field.
struct alt_instr {
	s32 orig_offset; // the default instructions
	s32 alt_offset;	 // the replacement, or the callback
	u16 cpufeature;	 // capability number, or ARM64_CB_PATCH
	u8 orig_len;	 // bytes
	u8 alt_len;	 // bytes; 0 for a callback site
};
static_assert(sizeof(alt_instr) == 12);

inline u32 *ALT_ORIG_PTR(const alt_instr *a)
{
	return (u32 *)((unsigned long)&a->orig_offset + a->orig_offset);
}

inline u32 *ALT_REPL_PTR(const alt_instr *a)
{
	return (u32 *)((unsigned long)&a->alt_offset + a->alt_offset);
}

// A callback writes the site's replacement itself: (record, the site's
// instructions, where to write them, how many).
using alternative_cb_t = void (*)(const alt_instr *alt, u32 *origptr, u32 *updptr, int nr_inst);

struct alt_region {
	const alt_instr *begin;
	const alt_instr *end;
};

// The default copier: the replacement, with PC-relative branches that
// leave it and ADRPs re-aimed from the site's address.
void patch_alternative(const alt_instr *alt, u32 *origptr, u32 *updptr, int nr_inst);

// Boot CPU, before the others start: the boot-scope capabilities.
void apply_boot_alternatives();
// Once the capabilities are final: everything the boot pass left.
void apply_alternatives_all();
// A module's sites, before it runs.
void apply_alternatives_module(void *start, size_t length);
bool alternative_is_applied(u16 cpucap);

} // namespace zorka
