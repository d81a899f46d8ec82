// CRC-32 and CRC-32C with the CRC32 instructions: x0 = register (no
// inversion), x1 = data, x2 = length; result in w0. Both share one body
// that differs only in the instruction family. The data is little-endian,
// so each wide instruction equals feeding its bytes one by one.
//
// Below 16 bytes: 8, 4, 2, 1 bytes by the length's bits. From 16 bytes:
// the remainder r = len % 32 first, folded from two 16-byte loads (the
// first 16 bytes and those at r % 16) by r's bits, without a byte loop;
// then 32-byte blocks, four 8-byte instructions each.

#include <asm/assembler.h>

	.arch_extension crc
	.text

	.macro	__crc32, c
	cmp	x2, #16
	b.lo	.Lshort\@

	and	x7, x2, #0x1f		// r
	and	x2, x2, #~0x1f
	cbz	x7, .Lblocks\@

	and	x8, x7, #0xf
	ldp	x3, x4, [x1]
	add	x8, x8, x1
	add	x1, x1, x7
	ldp	x5, x6, [x8]

	tst	x7, #8
	crc32\c\()x	w8, w0, x3
	csel	x3, x3, x4, eq
	csel	w0, w0, w8, eq
	tst	x7, #4
	lsr	x4, x3, #32
	crc32\c\()w	w8, w0, w3
	csel	x3, x3, x4, eq
	csel	w0, w0, w8, eq
	tst	x7, #2
	lsr	w4, w3, #16
	crc32\c\()h	w8, w0, w3
	csel	w3, w3, w4, eq
	csel	w0, w0, w8, eq
	tst	x7, #1
	crc32\c\()b	w8, w0, w3
	csel	w0, w0, w8, eq
	tst	x7, #16
	crc32\c\()x	w8, w0, x5
	crc32\c\()x	w8, w8, x6
	csel	w0, w0, w8, eq
	cbz	x2, .Ldone\@

.Lblocks\@:
	ldp	x3, x4, [x1], #32
	sub	x2, x2, #32
	ldp	x5, x6, [x1, #-16]
	crc32\c\()x	w0, w0, x3
	crc32\c\()x	w0, w0, x4
	crc32\c\()x	w0, w0, x5
	crc32\c\()x	w0, w0, x6
	cbnz	x2, .Lblocks\@
.Ldone\@:
	ret

.Lshort\@:
	tbz	x2, #3, 4f
	ldr	x3, [x1], #8
	crc32\c\()x	w0, w0, x3
4:	tbz	x2, #2, 2f
	ldr	w3, [x1], #4
	crc32\c\()w	w0, w0, w3
2:	tbz	x2, #1, 1f
	ldrh	w3, [x1], #2
	crc32\c\()h	w0, w0, w3
1:	tbz	x2, #0, 0f
	ldrb	w3, [x1]
	crc32\c\()b	w0, w0, w3
0:	ret
	.endm

SYM_FUNC_START(crc32_le_arm64)
	bti	c
	__crc32
SYM_FUNC_END(crc32_le_arm64)

SYM_FUNC_START(crc32c_le_arm64)
	bti	c
	__crc32	c
SYM_FUNC_END(crc32c_le_arm64)
