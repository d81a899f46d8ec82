// clear_page: zero one page. Cache-block zeroing when DCZID_EL0 permits
// it (one block of 4 << DCZID_EL0.BS bytes per step), else 64 bytes per
// step with non-temporal stores, so that the page does not evict the
// cache's working set.

#include <asm/assembler.h>
#include <asm/page.h>

	.text

SYM_FUNC_START(clear_page)
	bti	c
	mrs	x1, dczid_el0
	tbnz	w1, #4, 2f		// DZP: zeroing by block prohibited
	and	w1, w1, #15
	mov	x2, #4
	lsl	x2, x2, x1
1:	dc	zva, x0
	add	x0, x0, x2
	tst	x0, #(PAGE_SIZE - 1)
	b.ne	1b
	ret

2:	stnp	xzr, xzr, [x0]
	stnp	xzr, xzr, [x0, #16]
	stnp	xzr, xzr, [x0, #32]
	stnp	xzr, xzr, [x0, #48]
	add	x0, x0, #64
	tst	x0, #(PAGE_SIZE - 1)
	b.ne	2b
	ret
SYM_FUNC_END(clear_page)
