// xxHash32 and xxHash64.
#include <zorka/errno.h>
#include <zorka/string.h>
#include <zorka/xxhash.h>

namespace zorka {

namespace {

constexpr u32 PRIME32_1 = 2654435761U;
constexpr u32 PRIME32_2 = 2246822519U;
constexpr u32 PRIME32_3 = 3266489917U;
constexpr u32 PRIME32_4 = 668265263U;
constexpr u32 PRIME32_5 = 374761393U;

constexpr u64 PRIME64_1 = 11400714785074694791ULL;
constexpr u64 PRIME64_2 = 14029467366897019727ULL;
constexpr u64 PRIME64_3 = 1609587929392839161ULL;
constexpr u64 PRIME64_4 = 9650029242287828579ULL;
constexpr u64 PRIME64_5 = 2870177450012600261ULL;

inline u32 rotl32(u32 x, int r) { return (x << r) | (x >> (32 - r)); }
inline u64 rotl64(u64 x, int r) { return (x << r) | (x >> (64 - r)); }

inline u32 get_le32(const u8 *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

inline u64 get_le64(const u8 *p)
{
	return (u64)get_le32(p) | (u64)get_le32(p + 4) << 32;
}

inline u32 xxh32_round(u32 seed, u32 input)
{
	seed += input * PRIME32_2;
	seed = rotl32(seed, 13);
	return seed * PRIME32_1;
}

inline u64 xxh64_round(u64 acc, u64 input)
{
	acc += input * PRIME64_2;
	acc = rotl64(acc, 31);
	return acc * PRIME64_1;
}

inline u64 xxh64_merge_round(u64 acc, u64 val)
{
	val = xxh64_round(0, val);
	acc ^= val;
	return acc * PRIME64_1 + PRIME64_4;
}

// The tail and the final avalanche, shared by the one-shot and streaming forms.
u32 xxh32_finish(u32 h32, const u8 *p, const u8 *b_end)
{
	while (p + 4 <= b_end) {
		h32 += get_le32(p) * PRIME32_3;
		h32 = rotl32(h32, 17) * PRIME32_4;
		p += 4;
	}
	while (p < b_end) {
		h32 += (*p) * PRIME32_5;
		h32 = rotl32(h32, 11) * PRIME32_1;
		p++;
	}
	h32 ^= h32 >> 15;
	h32 *= PRIME32_2;
	h32 ^= h32 >> 13;
	h32 *= PRIME32_3;
	h32 ^= h32 >> 16;
	return h32;
}

u64 xxh64_finish(u64 h64, const u8 *p, const u8 *b_end)
{
	while (p + 8 <= b_end) {
		const u64 k1 = xxh64_round(0, get_le64(p));
		h64 ^= k1;
		h64 = rotl64(h64, 27) * PRIME64_1 + PRIME64_4;
		p += 8;
	}
	if (p + 4 <= b_end) {
		h64 ^= (u64)get_le32(p) * PRIME64_1;
		h64 = rotl64(h64, 23) * PRIME64_2 + PRIME64_3;
		p += 4;
	}
	while (p < b_end) {
		h64 ^= (*p) * PRIME64_5;
		h64 = rotl64(h64, 11) * PRIME64_1;
		p++;
	}
	h64 ^= h64 >> 33;
	h64 *= PRIME64_2;
	h64 ^= h64 >> 29;
	h64 *= PRIME64_3;
	h64 ^= h64 >> 32;
	return h64;
}

u64 xxh64_converge(u64 v1, u64 v2, u64 v3, u64 v4)
{
	u64 h64 = rotl64(v1, 1) + rotl64(v2, 7) + rotl64(v3, 12) + rotl64(v4, 18);
	h64 = xxh64_merge_round(h64, v1);
	h64 = xxh64_merge_round(h64, v2);
	h64 = xxh64_merge_round(h64, v3);
	return xxh64_merge_round(h64, v4);
}

} // namespace

u32 xxh32(const void *input, size_t len, u32 seed)
{
	const u8 *p = (const u8 *)input;
	const u8 *b_end = p + len;
	u32 h32;

	if (len >= 16) {
		const u8 *const limit = b_end - 16;
		u32 v1 = seed + PRIME32_1 + PRIME32_2;
		u32 v2 = seed + PRIME32_2;
		u32 v3 = seed + 0;
		u32 v4 = seed - PRIME32_1;

		do {
			v1 = xxh32_round(v1, get_le32(p));
			v2 = xxh32_round(v2, get_le32(p + 4));
			v3 = xxh32_round(v3, get_le32(p + 8));
			v4 = xxh32_round(v4, get_le32(p + 12));
			p += 16;
		} while (p <= limit);

		h32 = rotl32(v1, 1) + rotl32(v2, 7) + rotl32(v3, 12) + rotl32(v4, 18);
	} else {
		h32 = seed + PRIME32_5;
	}
	h32 += (u32)len;
	return xxh32_finish(h32, p, b_end);
}

u64 xxh64(const void *input, size_t len, u64 seed)
{
	const u8 *p = (const u8 *)input;
	const u8 *const b_end = p + len;
	u64 h64;

	if (len >= 32) {
		const u8 *const limit = b_end - 32;
		u64 v1 = seed + PRIME64_1 + PRIME64_2;
		u64 v2 = seed + PRIME64_2;
		u64 v3 = seed + 0;
		u64 v4 = seed - PRIME64_1;

		do {
			v1 = xxh64_round(v1, get_le64(p));
			v2 = xxh64_round(v2, get_le64(p + 8));
			v3 = xxh64_round(v3, get_le64(p + 16));
			v4 = xxh64_round(v4, get_le64(p + 24));
			p += 32;
		} while (p <= limit);

		h64 = xxh64_converge(v1, v2, v3, v4);
	} else {
		h64 = seed + PRIME64_5;
	}
	h64 += (u64)len;
	return xxh64_finish(h64, p, b_end);
}

void xxh32_copy_state(xxh32_state *dst, const xxh32_state *src)
{
	memcpy(dst, src, sizeof(*dst));
}

void xxh64_copy_state(xxh64_state *dst, const xxh64_state *src)
{
	memcpy(dst, src, sizeof(*dst));
}

void xxh32_reset(xxh32_state *statePtr, u32 seed)
{
	xxh32_state state = {};

	state.v1 = seed + PRIME32_1 + PRIME32_2;
	state.v2 = seed + PRIME32_2;
	state.v3 = seed + 0;
	state.v4 = seed - PRIME32_1;
	memcpy(statePtr, &state, sizeof(state));
}

void xxh64_reset(xxh64_state *statePtr, u64 seed)
{
	xxh64_state state = {};

	state.v1 = seed + PRIME64_1 + PRIME64_2;
	state.v2 = seed + PRIME64_2;
	state.v3 = seed + 0;
	state.v4 = seed - PRIME64_1;
	memcpy(statePtr, &state, sizeof(state));
}

int xxh32_update(xxh32_state *state, const void *input, size_t len)
{
	const u8 *p = (const u8 *)input;

	if (!input)
		return -EINVAL;
	const u8 *const b_end = p + len;

	state->total_len_32 += (u32)len;
	state->large_len |= (len >= 16) | (state->total_len_32 >= 16);

	if (state->memsize + len < 16) { // not enough for a stripe yet
		memcpy((u8 *)state->mem32 + state->memsize, input, len);
		state->memsize += (u32)len;
		return 0;
	}

	if (state->memsize) { // complete the buffered stripe
		const u8 *m = (const u8 *)state->mem32;
		memcpy((u8 *)state->mem32 + state->memsize, input, 16 - state->memsize);
		state->v1 = xxh32_round(state->v1, get_le32(m));
		state->v2 = xxh32_round(state->v2, get_le32(m + 4));
		state->v3 = xxh32_round(state->v3, get_le32(m + 8));
		state->v4 = xxh32_round(state->v4, get_le32(m + 12));
		p += 16 - state->memsize;
		state->memsize = 0;
	}

	if (p + 16 <= b_end) {
		const u8 *const limit = b_end - 16;
		u32 v1 = state->v1, v2 = state->v2, v3 = state->v3, v4 = state->v4;

		do {
			v1 = xxh32_round(v1, get_le32(p));
			v2 = xxh32_round(v2, get_le32(p + 4));
			v3 = xxh32_round(v3, get_le32(p + 8));
			v4 = xxh32_round(v4, get_le32(p + 12));
			p += 16;
		} while (p <= limit);

		state->v1 = v1, state->v2 = v2, state->v3 = v3, state->v4 = v4;
	}

	if (p < b_end) {
		memcpy(state->mem32, p, (size_t)(b_end - p));
		state->memsize = (u32)(b_end - p);
	}
	return 0;
}

u32 xxh32_digest(const xxh32_state *state)
{
	const u8 *p = (const u8 *)state->mem32;
	u32 h32;

	if (state->large_len)
		h32 = rotl32(state->v1, 1) + rotl32(state->v2, 7) + rotl32(state->v3, 12) +
		      rotl32(state->v4, 18);
	else
		h32 = state->v3 /* == seed */ + PRIME32_5;
	h32 += state->total_len_32;
	return xxh32_finish(h32, p, p + state->memsize);
}

int xxh64_update(xxh64_state *state, const void *input, size_t len)
{
	const u8 *p = (const u8 *)input;

	if (!input)
		return -EINVAL;
	const u8 *const b_end = p + len;

	state->total_len += len;

	if (state->memsize + len < 32) {
		memcpy((u8 *)state->mem64 + state->memsize, input, len);
		state->memsize += (u32)len;
		return 0;
	}

	if (state->memsize) {
		const u8 *m = (const u8 *)state->mem64;
		memcpy((u8 *)state->mem64 + state->memsize, input, 32 - state->memsize);
		state->v1 = xxh64_round(state->v1, get_le64(m));
		state->v2 = xxh64_round(state->v2, get_le64(m + 8));
		state->v3 = xxh64_round(state->v3, get_le64(m + 16));
		state->v4 = xxh64_round(state->v4, get_le64(m + 24));
		p += 32 - state->memsize;
		state->memsize = 0;
	}

	if (p + 32 <= b_end) {
		const u8 *const limit = b_end - 32;
		u64 v1 = state->v1, v2 = state->v2, v3 = state->v3, v4 = state->v4;

		do {
			v1 = xxh64_round(v1, get_le64(p));
			v2 = xxh64_round(v2, get_le64(p + 8));
			v3 = xxh64_round(v3, get_le64(p + 16));
			v4 = xxh64_round(v4, get_le64(p + 24));
			p += 32;
		} while (p <= limit);

		state->v1 = v1, state->v2 = v2, state->v3 = v3, state->v4 = v4;
	}

	if (p < b_end) {
		memcpy(state->mem64, p, (size_t)(b_end - p));
		state->memsize = (u32)(b_end - p);
	}
	return 0;
}

u64 xxh64_digest(const xxh64_state *state)
{
	const u8 *p = (const u8 *)state->mem64;
	u64 h64;

	if (state->total_len >= 32)
		h64 = xxh64_converge(state->v1, state->v2, state->v3, state->v4);
	else
		h64 = state->v3 /* == seed */ + PRIME64_5;
	h64 += state->total_len;
	return xxh64_finish(h64, p, p + state->memsize);
}

} // namespace zorka
