// Byte order: this kernel runs little-endian; device-tree cells and many
// wire formats are big-endian.
#pragma once

#include <zorka/types.h>

namespace zorka {

using __be16 = u16;
using __be32 = u32;
using __be64 = u64;

constexpr u16 be16_to_cpu(__be16 x) { return __builtin_bswap16(x); }
constexpr u32 be32_to_cpu(__be32 x) { return __builtin_bswap32(x); }
constexpr u64 be64_to_cpu(__be64 x) { return __builtin_bswap64(x); }
constexpr __be16 cpu_to_be16(u16 x) { return __builtin_bswap16(x); }
constexpr __be32 cpu_to_be32(u32 x) { return __builtin_bswap32(x); }
constexpr __be64 cpu_to_be64(u64 x) { return __builtin_bswap64(x); }

inline u32 be32_to_cpup(const __be32 *p) { return be32_to_cpu(*p); }

} // namespace zorka
