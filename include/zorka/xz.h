// XZ stream decoding (LZMA2 with the BCJ filters; CRC-32 or no integrity
// check). In the kernel this is the XZ Embedded decoder compiled
// freestanding (lib/compress, lib/xz_dec.cpp); the host tests run the same
// interface over the system's liblzma (lib/xz_dec_lzma.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

enum xz_mode {
	XZ_SINGLE,	// one call decodes everything; the output is the history
	XZ_PREALLOC,	// multi-call, dictionary of dict_max allocated up front
	XZ_DYNALLOC,	// multi-call, dictionary allocated from the headers, up to dict_max
};

enum xz_ret {
	XZ_OK,
	XZ_STREAM_END,
	XZ_UNSUPPORTED_CHECK,
	XZ_MEM_ERROR,
	XZ_MEMLIMIT_ERROR,
	XZ_FORMAT_ERROR,
	XZ_OPTIONS_ERROR,
	XZ_DATA_ERROR,
	XZ_BUF_ERROR,
};

struct xz_buf {
	const u8 *in;
	size_t in_pos;
	size_t in_size;
	u8 *out;
	size_t out_pos;
	size_t out_size;
};

struct xz_dec;

// NULL when out of memory.
[[nodiscard]] xz_dec *xz_dec_init(xz_mode mode, u32 dict_max);
// Consumes input from b->in[in_pos] and produces output at b->out[out_pos].
// XZ_SINGLE: XZ_STREAM_END or an error. Multi-call: XZ_OK while more input or
// output space is wanted; XZ_BUF_ERROR when two calls in a row make no progress.
[[nodiscard]] xz_ret xz_dec_run(xz_dec *s, xz_buf *b);
void xz_dec_end(xz_dec *s);

} // namespace zorka
