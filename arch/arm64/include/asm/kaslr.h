// Kernel address randomisation: the seed, the offset it picks and the
// module area that follows the image.
#pragma once

#include <asm/memory.h>
#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

enum kaslr_status_t : u32 {
	KASLR_ENABLED = 0,
	KASLR_DISABLED_CMDLINE = 1,
	KASLR_DISABLED_NO_SEED = 2,
	KASLR_DISABLED_FDT_REMAP = 3,
};

extern kaslr_status_t kaslr_status;
extern u64 module_alloc_base;
extern u16 memstart_offset_seed;

// Bits 21-36 of the seed place the image, 2 MiB aligned, in the middle half
// of the 2^38-byte area above its link address.
constexpr u64 KASLR_OFFSET_MASK = 0x1fffe00000UL;
constexpr u64 KASLR_OFFSET_BASE = 1UL << 36;

constexpr u64 kaslr_offset_from_seed(u64 seed)
{
	return KASLR_OFFSET_BASE + (seed & KASLR_OFFSET_MASK);
}

// Module-area base for an image whose text ends at `etext` (not yet moved)
// and is `text_size` long, moved by `offset`: somewhere in the 128 MiB that
// always covers the whole text at its new place.
constexpr u64 kaslr_module_base(u64 etext, u64 text_size, u64 offset, u64 seed)
{
	u64 range = MODULES_VSIZE - text_size;
	u64 base = etext + offset - MODULES_VSIZE + ((range * (seed & 0x1fffff)) >> 21);
	return base & ~(SZ_4K - 1);
}

// The device tree's /chosen "kaslr-seed" (8 bytes, big-endian), wiped once
// read; 0 when absent or malformed.
u64 get_kaslr_seed(void *fdt);

asmlinkage u64 kaslr_early_init();

// Offset of the running image from its link address.
u64 kaslr_offset();

} // namespace zorka
