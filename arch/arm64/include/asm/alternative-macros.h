/*
 * Alternative instruction sequences, selected by CPU capability.
 *
 * First form until run-time patching exists: every site keeps its original
 * instructions. The capability-selected replacement is recorded in the
 * source so that patching only has to start emitting the table.
 */
#ifndef __ASM_ALTERNATIVE_MACROS_H
#define __ASM_ALTERNATIVE_MACROS_H

#include <asm/cpucaps.h>

#ifdef __ASSEMBLY__

	.macro	alternative_insn insn1, insn2, cap
	\insn1
	.endm

#endif
#endif
