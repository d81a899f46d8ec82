// SipHash: a keyed hash for short inputs (lib/siphash.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

// Key words are the little-endian readings of key bytes 0-7 and 8-15.
struct siphash_key_t {
	u64 key[2];
};
static_assert(sizeof(siphash_key_t) == 16);

// SipHash-2-4 over any byte string; the data need not be aligned.
u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key);

// The same over the 8 little-endian bytes of `a`.
u64 siphash_1u64(u64 a, const siphash_key_t *key);

} // namespace zorka
