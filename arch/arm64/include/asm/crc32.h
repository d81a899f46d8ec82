// The CRC32-instruction loops (arch/arm64/lib/crc32.S): only on a CPU with
// the CRC32 instructions. Callers go through crc32_le/__crc32c_le.
#pragma once

#include <zorka/types.h>

namespace zorka {

extern "C" u32 crc32_le_arm64(u32 crc, const u8 *p, size_t len);
extern "C" u32 crc32c_le_arm64(u32 crc, const u8 *p, size_t len);

} // namespace zorka
