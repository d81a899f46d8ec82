// xxHash32 and xxHash64, the published non-cryptographic hashes
// (lib/xxhash.cpp). Input is read as little-endian words.
#pragma once

#include <zorka/types.h>

namespace zorka {

u32 xxh32(const void *input, size_t length, u32 seed);
u64 xxh64(const void *input, size_t length, u64 seed);

struct xxh32_state {
	u32 total_len_32;
	u32 large_len; // non-zero once 16 or more bytes were added
	u32 v1, v2, v3, v4;
	u32 mem32[4];
	u32 memsize;
};

struct xxh64_state {
	u64 total_len;
	u64 v1, v2, v3, v4;
	u64 mem64[4];
	u32 memsize;
};

void xxh32_reset(xxh32_state *state, u32 seed);
void xxh64_reset(xxh64_state *state, u64 seed);
// 0, or -EINVAL for a null input.
[[nodiscard]] int xxh32_update(xxh32_state *state, const void *input, size_t length);
[[nodiscard]] int xxh64_update(xxh64_state *state, const void *input, size_t length);
u32 xxh32_digest(const xxh32_state *state);
u64 xxh64_digest(const xxh64_state *state);
void xxh32_copy_state(xxh32_state *dst, const xxh32_state *src);
void xxh64_copy_state(xxh64_state *dst, const xxh64_state *src);

} // namespace zorka
