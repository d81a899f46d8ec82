// LZ4 block decoding: liblz4's own function.
#include <zorka/lz4.h>

#include <lz4.h>

namespace zorka {

int LZ4_decompress_safe(const char *src, char *dst, int compressedSize, int dstCapacity)
{
	return ::LZ4_decompress_safe(src, dst, compressedSize, dstCapacity);
}

} // namespace zorka
