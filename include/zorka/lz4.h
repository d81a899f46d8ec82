// LZ4 block decoding, over liblz4 (lib/lz4_decompress.cpp): the kernel
// compiles it freestanding (lib/compress), the host tests link the system's.
#pragma once

namespace zorka {

// Decodes one block of `compressedSize` bytes into at most `dstCapacity`
// bytes: the decoded size, or a negative value for malformed input
// (including output that would not fit).
[[nodiscard]] int LZ4_decompress_safe(const char *src, char *dst, int compressedSize,
				      int dstCapacity);

} // namespace zorka
