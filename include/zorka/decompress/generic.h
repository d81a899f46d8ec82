// Boot-time decompression: the common calling convention and the format
// table (lib/decompress.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

// Reads up to `len` bytes of compressed input into `buf`: the count, 0 at
// the end, negative on error.
using decompress_fill_fn = long (*)(void *buf, unsigned long len);
// Takes `len` bytes of output: anything other than `len` is a failure.
using decompress_flush_fn = long (*)(void *buf, unsigned long len);
using decompress_error_fn = void (*)(const char *msg);

// A decompressor. Input from `in_buf` (`in_len` bytes) or from `fill`;
// output to `flush` or into `out_buf`, which holds `out_len` bytes: output
// beyond that fails. `in_pos`, when given, receives the input consumed.
// Each failure is reported once through `error`; returns 0 or negative.
using decompress_fn = int (*)(u8 *in_buf, long in_len, decompress_fill_fn fill,
			      decompress_flush_fn flush, u8 *out_buf, long out_len,
			      long *in_pos, decompress_error_fn error);

// The decompressor for the format that the first two bytes name, or NULL.
// `*name` is the format's name, or NULL when the bytes name no format: a
// recognised format that is not built in gives a name and no decompressor.
[[nodiscard]] decompress_fn decompress_method(const u8 *inbuf, long len, const char **name);

// A fill function for input that is all in memory: always fails.
long nofill(void *buf, unsigned long len);

} // namespace zorka
