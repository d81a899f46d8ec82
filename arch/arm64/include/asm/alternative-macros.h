/*
 * Alternative instruction sequences, selected by CPU capability.
 *
 * A site assembles its default instructions in place and records, in the
 * ".altinstructions" table, where they are, where the replacement is (in
 * ".altinstr_replacement") and which capability selects it. Boot patches
 * the sites of the capabilities the system has (arch/arm64/kernel/
 * alternative.cpp). The default and the replacement must be the same
 * length: the .org pair below refuses to assemble otherwise.
 */
#ifndef __ASM_ALTERNATIVE_MACROS_H
#define __ASM_ALTERNATIVE_MACROS_H

#include <asm/cpucaps.h>

// A callback site: the replacement is computed at boot by a function.
#define ARM64_CB_PATCH ARM64_NCAPS

#define __ALT_STR1(x) #x
#define __ALT_STR(x) __ALT_STR1(x)

#ifdef __ASSEMBLY__

	.macro	altinstruction_entry orig_offset, alt_offset, feature, orig_len, alt_len
	.word	\orig_offset - .
	.word	\alt_offset - .
	.hword	(\feature)
	.byte	\orig_len
	.byte	\alt_len
	.endm

	.macro	alternative_insn insn1, insn2, cap, enable = 1
	.if	\enable
661:	\insn1
662:	.pushsection .altinstructions, "a"
	altinstruction_entry 661b, 663f, \cap, 662b-661b, 664f-663f
	.popsection
	.pushsection .altinstr_replacement, "ax"
663:	\insn2
664:	.org	. - (664b-663b) + (662b-661b)
	.org	. - (662b-661b) + (664b-663b)
	.popsection
	.endif
	.endm

	// A callback site: the instructions up to alternative_cb_end are
	// rewritten by \cb at boot.
	.macro	alternative_cb cb
	.pushsection .altinstructions, "a"
	altinstruction_entry 661f, \cb, ARM64_CB_PATCH, 662f-661f, 0
	.popsection
661:
	.endm

	.macro	alternative_cb_end
662:
	.endm

#else

// For inline assembly: `asm(ALTERNATIVE("default", "replacement", CAP))`,
// CAP a capability number from asm/cpucaps.h.
#define ALTINSTR_ENTRY(feature)						\
	" .word 661b - .\n"						\
	" .word 663f - .\n"						\
	" .hword " __ALT_STR(feature) "\n"				\
	" .byte 662b-661b\n"						\
	" .byte 664f-663f\n"

#define ALTERNATIVE(oldinstr, newinstr, feature)			\
	"661:\n\t" oldinstr "\n662:\n"					\
	".pushsection .altinstructions,\"a\"\n"				\
	ALTINSTR_ENTRY(feature)						\
	".popsection\n"							\
	".pushsection .altinstr_replacement, \"ax\"\n"			\
	"663:\n\t" newinstr "\n664:\n\t"				\
	".org . - (664b-663b) + (662b-661b)\n\t"			\
	".org . - (662b-661b) + (664b-663b)\n"				\
	".popsection\n"

#endif
#endif
