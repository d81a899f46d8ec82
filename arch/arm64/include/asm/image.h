// The boot image header at offset 0 of the image.
#pragma once

#define ARM64_IMAGE_MAGIC	0x644d5241	/* "ARM\x64" */
#define ARM64_IMAGE_CODE0	0xfa405a4d	/* "MZ": ccmp x18, #0, #0xd, pl */
/* Little endian, 4 KiB pages, may be placed anywhere in physical memory. */
#define ARM64_IMAGE_FLAG_BE		0
#define ARM64_IMAGE_FLAG_PAGE_4K	(1 << 1)
#define ARM64_IMAGE_FLAG_PHYS_ANY	(1 << 3)
#define ARM64_IMAGE_FLAGS	(ARM64_IMAGE_FLAG_PAGE_4K | ARM64_IMAGE_FLAG_PHYS_ANY)

#define PE_HEADER_OFFSET	0x40
#define PE_SECTION_ALIGN	0x10000
#define PE_FILE_ALIGN		0x200
#define PE_NOP			0xd503201f

#ifndef __ASSEMBLY__
#include <zorka/types.h>

namespace zorka {

struct arm64_image_header {
	u32 code0;
	u32 code1;
	u64 text_offset;
	u64 image_size;
	u64 flags;
	u64 res2;
	u64 res3;
	u64 res4;
	u32 magic;
	u32 res5;	// PE header offset
};

static_assert(sizeof(arm64_image_header) == 64);
static_assert(__builtin_offsetof(arm64_image_header, image_size) == 0x10);
static_assert(__builtin_offsetof(arm64_image_header, flags) == 0x18);
static_assert(__builtin_offsetof(arm64_image_header, magic) == 0x38);
static_assert(ARM64_IMAGE_FLAGS == 0xa);

} // namespace zorka
#endif
