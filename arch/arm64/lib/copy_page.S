// copy_page_contents: copy one page to another, 128 bytes per step with
// eight load pairs and eight non-temporal store pairs, the stores of
// each step trailing the loads of the next.

#include <asm/alternative-macros.h>
#include <asm/assembler.h>
#include <asm/page.h>

	.text

SYM_FUNC_START(copy_page_contents)
	bti	c
	// Patch sites: on CPUs without hardware prefetch the alternatives
	// pass turns these nops into stream prefetches of the source, 128,
	// 256 and 384 bytes ahead. Until patching exists they stay nops.
	alternative_insn nop, "prfm pldl1strm, [x1, #128]", ARM64_HAS_NO_HW_PREFETCH
	alternative_insn nop, "prfm pldl1strm, [x1, #256]", ARM64_HAS_NO_HW_PREFETCH
	alternative_insn nop, "prfm pldl1strm, [x1, #384]", ARM64_HAS_NO_HW_PREFETCH

	ldp	x2, x3, [x1]
	ldp	x4, x5, [x1, #16]
	ldp	x6, x7, [x1, #32]
	ldp	x8, x9, [x1, #48]
	ldp	x10, x11, [x1, #64]
	ldp	x12, x13, [x1, #80]
	ldp	x14, x15, [x1, #96]
	ldp	x16, x17, [x1, #112]
	add	x1, x1, #128

1:	tst	x1, #(PAGE_SIZE - 1)
	b.eq	2f
	stnp	x2, x3, [x0]
	ldp	x2, x3, [x1]
	stnp	x4, x5, [x0, #16]
	ldp	x4, x5, [x1, #16]
	stnp	x6, x7, [x0, #32]
	ldp	x6, x7, [x1, #32]
	stnp	x8, x9, [x0, #48]
	ldp	x8, x9, [x1, #48]
	stnp	x10, x11, [x0, #64]
	ldp	x10, x11, [x1, #64]
	stnp	x12, x13, [x0, #80]
	ldp	x12, x13, [x1, #80]
	stnp	x14, x15, [x0, #96]
	ldp	x14, x15, [x1, #96]
	stnp	x16, x17, [x0, #112]
	ldp	x16, x17, [x1, #112]
	add	x0, x0, #128
	add	x1, x1, #128
	b	1b

2:	stnp	x2, x3, [x0]
	stnp	x4, x5, [x0, #16]
	stnp	x6, x7, [x0, #32]
	stnp	x8, x9, [x0, #48]
	stnp	x10, x11, [x0, #64]
	stnp	x12, x13, [x0, #80]
	stnp	x14, x15, [x0, #96]
	stnp	x16, x17, [x0, #112]
	ret
SYM_FUNC_END(copy_page_contents)
