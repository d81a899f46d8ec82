// CRC-32 checksums.
#pragma once

#include <zorka/types.h>

namespace zorka {

// Big-endian (most significant bit first) CRC-32, polynomial 0x04c11db7,
// continuing from `crc`; no final inversion.
[[nodiscard]] u32 crc32_be(u32 crc, const void *p, size_t len);

} // namespace zorka
