// Replacing instructions in live kernel text.
#pragma once

#include <zorka/types.h>

namespace zorka {

// Writes one instruction word through a temporary writable alias.
int aarch64_insn_write(void *addr, u32 insn);
// Writes it and makes instruction fetch see it; the caller keeps other
// CPUs from running it meanwhile. -EINVAL when `addr` is not aligned.
int aarch64_insn_patch_text_nosync(void *addr, u32 insn);
// Patches `cnt` words with every other CPU held; stops at the first error.
int aarch64_insn_patch_text(void **addrs, u32 *insns, int cnt);

} // namespace zorka
