/*
 * Cache maintenance by virtual address, over [x0, x1). Each routine runs
 * its loop at least once and ends with its barrier. Line sizes come from
 * CTR_EL0 of the executing CPU. The routines the start-up code calls with
 * the MMU off live in the ID-map text; they touch only x0-x3.
 */
#include <asm/assembler.h>

	/* \reg = smallest data-cache line, from CTR_EL0.DminLine. */
	.macro	dcache_line_size, reg, tmp
	mrs	\tmp, ctr_el0
	ubfx	\tmp, \tmp, #16, #4
	mov	\reg, #4
	lsl	\reg, \reg, \tmp
	.endm

	.macro	icache_line_size, reg, tmp
	mrs	\tmp, ctr_el0
	and	\tmp, \tmp, #0xf
	mov	\reg, #4
	lsl	\reg, \reg, \tmp
	.endm

	/* Issue "dc \op" on every line of [\start, \end). */
	.macro	dcache_by_line_op, op, start, end, line, tmp
	dcache_line_size \line, \tmp
	sub	\tmp, \line, #1
	bic	\start, \start, \tmp
9998:	dc	\op, \start
	add	\start, \start, \line
	cmp	\start, \end
	b.lo	9998b
	.endm

	.section ".idmap.text", "ax"

/* Invalidate to PoC; partial lines at the edges are cleaned, not dropped. */
SYM_FUNC_START(dcache_inval_poc)
	dcache_line_size x2, x3
	sub	x3, x2, #1
	tst	x1, x3
	bic	x1, x1, x3
	b.eq	1f
	dc	civac, x1
1:	tst	x0, x3
	bic	x0, x0, x3
	b.eq	2f
	dc	civac, x0
	b	3f
2:	dc	ivac, x0
3:	add	x0, x0, x2
	cmp	x0, x1
	b.lo	2b
	dsb	sy
	ret
SYM_FUNC_END(dcache_inval_poc)
SYM_FUNC_ALIAS(dcache_range_inval_poc, dcache_inval_poc)

SYM_FUNC_START(dcache_clean_inval_poc)
	dcache_by_line_op civac, x0, x1, x2, x3
	dsb	sy
	ret
SYM_FUNC_END(dcache_clean_inval_poc)
SYM_FUNC_ALIAS(dcache_range_clean_inval_poc, dcache_clean_inval_poc)

	.text

SYM_FUNC_START(dcache_range_clean_poc)
	dcache_by_line_op cvac, x0, x1, x2, x3
	dsb	sy
	ret
SYM_FUNC_END(dcache_range_clean_poc)

/* No point-of-persistence clean in this configuration: clean to PoC. */
SYM_FUNC_ALIAS(dcache_range_clean_pop, dcache_range_clean_poc)

SYM_FUNC_START(dcache_range_clean_pou)
	dcache_by_line_op cvau, x0, x1, x2, x3
	dsb	ish
	ret
SYM_FUNC_END(dcache_range_clean_pou)

SYM_FUNC_START(icache_range_inval_pou)
	icache_line_size x2, x3
	sub	x3, x2, #1
	bic	x4, x0, x3
1:	ic	ivau, x4
	add	x4, x4, x2
	cmp	x4, x1
	b.lo	1b
	dsb	ish
	isb
	ret
SYM_FUNC_END(icache_range_inval_pou)

/* Make [x0, x1) visible to instruction fetch. */
SYM_FUNC_START(caches_clean_inval_pou)
	mov	x5, x0
	dcache_by_line_op cvau, x5, x1, x2, x3
	dsb	ish
	b	icache_range_inval_pou
SYM_FUNC_END(caches_clean_inval_pou)

/* DMA: x0 = start, x1 = size, x2 = direction. */
SYM_FUNC_START(dma_area_flush)
	add	x1, x0, x1
	b	dcache_clean_inval_poc
SYM_FUNC_END(dma_area_flush)

SYM_FUNC_START(dma_area_map)
	add	x1, x0, x1
	cmp	x2, #2				// from device
	b.eq	dcache_inval_poc
	b	dcache_range_clean_poc
SYM_FUNC_END(dma_area_map)

SYM_FUNC_START(dma_area_unmap)
	add	x1, x0, x1
	cmp	x2, #1				// to device: nothing to drop
	b.ne	dcache_inval_poc
	ret
SYM_FUNC_END(dma_area_unmap)
