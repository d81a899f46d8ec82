// Inflate with caller-supplied workspaces, over zlib (lib/zlib_inflate.cpp).
//
// The kernel compiles zlib freestanding (lib/compress); the host tests link
// the system's zlib. Either way the library allocates nothing of its own:
// its stream record, state and window are carved from `workspace`.
#pragma once

#include <zorka/types.h>

namespace zorka {

struct z_stream {
	const u8 *next_in;
	unsigned int avail_in;
	unsigned long total_in;
	u8 *next_out;
	unsigned int avail_out;
	unsigned long total_out;
	const char *msg;
	void *workspace; // zlib_inflate_workspacesize() bytes, 16-byte aligned
};

// Flush modes and results: zlib's values.
constexpr int Z_NO_FLUSH = 0;
constexpr int Z_SYNC_FLUSH = 2;
constexpr int Z_FINISH = 4;

constexpr int Z_OK = 0;
constexpr int Z_STREAM_END = 1;
constexpr int Z_NEED_DICT = 2;
constexpr int Z_STREAM_ERROR = -2;
constexpr int Z_DATA_ERROR = -3;
constexpr int Z_MEM_ERROR = -4;
constexpr int Z_BUF_ERROR = -5;

constexpr int MAX_WBITS = 15;

[[nodiscard]] size_t zlib_inflate_workspacesize();
// windowBits as zlib's: 8..15 zlib wrapper, -8..-15 raw deflate, +16 gzip.
[[nodiscard]] int zlib_inflateInit2(z_stream *strm, int windowBits);
[[nodiscard]] int zlib_inflate(z_stream *strm, int flush);
int zlib_inflateEnd(z_stream *strm);

} // namespace zorka
