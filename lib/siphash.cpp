// SipHash-2-4 as published: four 64-bit words of state, message read as
// little-endian words, the length in the top byte of the final word.
#include <zorka/siphash.h>
#include <zorka/string.h>

namespace zorka {

namespace {

inline u64 rol64(u64 w, unsigned s)
{
	return (w << s) | (w >> (64 - s));
}

struct sip_state {
	u64 v0, v1, v2, v3;

	explicit sip_state(const siphash_key_t *key)
		: v0(0x736f6d6570736575ULL ^ key->key[0]), v1(0x646f72616e646f6dULL ^ key->key[1]),
		  v2(0x6c7967656e657261ULL ^ key->key[0]), v3(0x7465646279746573ULL ^ key->key[1])
	{
	}

	void round()
	{
		v0 += v1, v1 = rol64(v1, 13), v1 ^= v0, v0 = rol64(v0, 32);
		v2 += v3, v3 = rol64(v3, 16), v3 ^= v2;
		v0 += v3, v3 = rol64(v3, 21), v3 ^= v0;
		v2 += v1, v1 = rol64(v1, 17), v1 ^= v2, v2 = rol64(v2, 32);
	}

	void compress(u64 m)
	{
		v3 ^= m;
		round();
		round();
		v0 ^= m;
	}

	u64 finalize(u64 b)
	{
		compress(b);
		v2 ^= 0xff;
		round();
		round();
		round();
		round();
		return v0 ^ v1 ^ v2 ^ v3;
	}
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

inline u64 load_le64(const u8 *p)
{
	u64 v;

	memcpy(&v, p, sizeof(v));
	return v;
}

} // namespace

u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key)
{
	const u8 *p = static_cast<const u8 *>(data);
	const u8 *end = p + (len - len % 8);
	sip_state s(key);
	u64 b = (u64)len << 56;

	for (; p != end; p += 8)
		s.compress(load_le64(p));
	// Byte by byte: never reads past the end of the data.
	for (unsigned i = 0; i < len % 8; i++)
		b |= (u64)p[i] << (8 * i);
	return s.finalize(b);
}

u64 siphash_1u64(u64 a, const siphash_key_t *key)
{
	sip_state s(key);

	s.compress(a);
	return s.finalize((u64)8 << 56);
}

} // namespace zorka
