// CRC-32 and CRC-32C entry points: the CRC32 instructions when every CPU
// has them, the tables of lib/crc32.cpp otherwise.
//
// The capability test stands where an alternative-patched branch will,
// once run-time patching exists.
#include <asm/cpufeature.h>
#include <asm/crc32.h>
#include <zorka/crc32.h>

namespace zorka {

u32 crc32_le(u32 crc, const u8 *p, size_t len)
{
	if (!cpus_have_cap(ARM64_HAS_CRC32))
		return crc32_le_base(crc, p, len);
	return crc32_le_arm64(crc, p, len);
}

u32 __crc32c_le(u32 crc, const u8 *p, size_t len)
{
	if (!cpus_have_cap(ARM64_HAS_CRC32))
		return __crc32c_le_base(crc, p, len);
	return crc32c_le_arm64(crc, p, len);
}

} // namespace zorka
