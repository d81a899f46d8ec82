// Boot-time decompression of one Zstandard frame, over libzstd (lib/decompress_unzstd.cpp).
#pragma once

#include <zorka/decompress/generic.h>

namespace zorka {

[[nodiscard]] int unzstd(u8 *in_buf, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
		     u8 *out_buf, long out_len, long *in_pos, decompress_error_fn error);

} // namespace zorka
