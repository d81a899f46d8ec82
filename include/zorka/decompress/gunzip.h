// Boot-time decompression of gzip members (deflate), over zlib (lib/decompress_inflate.cpp).
#pragma once

#include <zorka/decompress/generic.h>

namespace zorka {

[[nodiscard]] int gunzip(u8 *in_buf, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
		     u8 *out_buf, long out_len, long *in_pos, decompress_error_fn error);

} // namespace zorka
