// SipHash: keyed hashing of short inputs (lib/siphash.cpp).
//
// The full strength is SipHash-2-4. The "half" one is SipHash-1-3 over the
// same 64-bit words (not HalfSipHash), truncated to 32 bits. A fixed-argument
// form equals the byte-string form over its arguments laid out little-endian.
#pragma once

#include <zorka/bitops.h>
#include <zorka/types.h>

namespace zorka {

struct siphash_key_t {
	u64 key[2];
};

struct hsiphash_key_t {
	unsigned long key[2];
};

constexpr size_t SIPHASH_ALIGNMENT = alignof(u64);
constexpr size_t HSIPHASH_ALIGNMENT = alignof(unsigned long);
static_assert(sizeof(siphash_key_t) == 16 && sizeof(hsiphash_key_t) == 16);

u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key);
u64 siphash_1u64(u64 a, const siphash_key_t *key);
u64 siphash_2u64(u64 a, u64 b, const siphash_key_t *key);
u64 siphash_3u64(u64 a, u64 b, u64 c, const siphash_key_t *key);
u64 siphash_4u64(u64 a, u64 b, u64 c, u64 d, const siphash_key_t *key);
u64 siphash_1u32(u32 a, const siphash_key_t *key);
u64 siphash_3u32(u32 a, u32 b, u32 c, const siphash_key_t *key);

// Two 32-bit words fill one 64-bit message word.
inline u64 siphash_2u32(u32 a, u32 b, const siphash_key_t *key)
{
	return siphash_1u64((u64)b << 32 | a, key);
}

inline u64 siphash_4u32(u32 a, u32 b, u32 c, u32 d, const siphash_key_t *key)
{
	return siphash_2u64((u64)b << 32 | a, (u64)d << 32 | c, key);
}

u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key_t *key);
u32 hsiphash_1u32(u32 a, const hsiphash_key_t *key);
u32 hsiphash_2u32(u32 a, u32 b, const hsiphash_key_t *key);
u32 hsiphash_3u32(u32 a, u32 b, u32 c, const hsiphash_key_t *key);
u32 hsiphash_4u32(u32 a, u32 b, u32 c, u32 d, const hsiphash_key_t *key);

// The SipHash round, shared with the pseudo-random generator.
#define SIPHASH_PERMUTATION(a, b, c, d)						\
	do {									\
		(a) += (b); (b) = ::zorka::rol64((b), 13); (b) ^= (a); (a) = ::zorka::rol64((a), 32); \
		(c) += (d); (d) = ::zorka::rol64((d), 16); (d) ^= (c);		\
		(a) += (d); (d) = ::zorka::rol64((d), 21); (d) ^= (a);		\
		(c) += (b); (b) = ::zorka::rol64((b), 17); (b) ^= (c); (c) = ::zorka::rol64((c), 32); \
	} while (0)

constexpr u64 SIPHASH_CONST_0 = 0x736f6d6570736575ULL;
constexpr u64 SIPHASH_CONST_1 = 0x646f72616e646f6dULL;
constexpr u64 SIPHASH_CONST_2 = 0x6c7967656e657261ULL;
constexpr u64 SIPHASH_CONST_3 = 0x7465646279746573ULL;

} // namespace zorka
