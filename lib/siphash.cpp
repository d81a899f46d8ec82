// SipHash-2-4 and the 64-bit SipHash-1-3 behind hsiphash.
#include <zorka/siphash.h>

namespace zorka {

namespace {

inline u64 load_le64(const u8 *p)
{
	u64 v = 0;
	for (int i = 7; i >= 0; i--)
		v = v << 8 | p[i];
	return v;
}

template <int C, int D> struct sip {
	u64 v0, v1, v2, v3;
	u64 b;

	sip(u64 k0, u64 k1, size_t len)
		: v0(SIPHASH_CONST_0 ^ k0), v1(SIPHASH_CONST_1 ^ k1),
		  v2(SIPHASH_CONST_2 ^ k0), v3(SIPHASH_CONST_3 ^ k1), b((u64)len << 56)
	{
	}

	void word(u64 m)
	{
		v3 ^= m;
		for (int i = 0; i < C; i++)
			SIPHASH_PERMUTATION(v0, v1, v2, v3);
		v0 ^= m;
	}

	u64 finish()
	{
		word(b);
		v2 ^= 0xff;
		for (int i = 0; i < D; i++)
			SIPHASH_PERMUTATION(v0, v1, v2, v3);
		return v0 ^ v1 ^ v2 ^ v3;
	}

	// The tail goes byte by byte: no read past the end of the data.
	u64 bytes(const void *data, size_t len)
	{
		const auto *p = (const u8 *)data;
		const u8 *end = p + (len & ~(size_t)7);
		for (; p != end; p += 8)
			word(load_le64(p));
		for (size_t i = 0; i < (len & 7); i++)
			b |= (u64)p[i] << (8 * i);
		return finish();
	}
};

using sip24 = sip<2, 4>;
using sip13 = sip<1, 3>;

} // namespace

u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key)
{
	return sip24(key->key[0], key->key[1], len).bytes(data, len);
}

u64 siphash_1u64(u64 a, const siphash_key_t *key)
{
	sip24 s(key->key[0], key->key[1], 8);
	s.word(a);
	return s.finish();
}

u64 siphash_2u64(u64 a, u64 b, const siphash_key_t *key)
{
	sip24 s(key->key[0], key->key[1], 16);
	s.word(a);
	s.word(b);
	return s.finish();
}

u64 siphash_3u64(u64 a, u64 b, u64 c, const siphash_key_t *key)
{
	sip24 s(key->key[0], key->key[1], 24);
	s.word(a);
	s.word(b);
	s.word(c);
	return s.finish();
}

u64 siphash_4u64(u64 a, u64 b, u64 c, u64 d, const siphash_key_t *key)
{
	sip24 s(key->key[0], key->key[1], 32);
	s.word(a);
	s.word(b);
	s.word(c);
	s.word(d);
	return s.finish();
}

u64 siphash_1u32(u32 a, const siphash_key_t *key)
{
	sip24 s(key->key[0], key->key[1], 4);
	s.b |= a;
	return s.finish();
}

u64 siphash_3u32(u32 a, u32 b, u32 c, const siphash_key_t *key)
{
	sip24 s(key->key[0], key->key[1], 12);
	s.word((u64)b << 32 | a);
	s.b |= c;
	return s.finish();
}

u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key_t *key)
{
	return (u32)sip13(key->key[0], key->key[1], len).bytes(data, len);
}

u32 hsiphash_1u32(u32 a, const hsiphash_key_t *key)
{
	sip13 s(key->key[0], key->key[1], 4);
	s.b |= a;
	return (u32)s.finish();
}

u32 hsiphash_2u32(u32 a, u32 b, const hsiphash_key_t *key)
{
	sip13 s(key->key[0], key->key[1], 8);
	s.word((u64)b << 32 | a);
	return (u32)s.finish();
}

u32 hsiphash_3u32(u32 a, u32 b, u32 c, const hsiphash_key_t *key)
{
	sip13 s(key->key[0], key->key[1], 12);
	s.word((u64)b << 32 | a);
	s.b |= c;
	return (u32)s.finish();
}

u32 hsiphash_4u32(u32 a, u32 b, u32 c, u32 d, const hsiphash_key_t *key)
{
	sip13 s(key->key[0], key->key[1], 16);
	s.word((u64)b << 32 | a);
	s.word((u64)d << 32 | c);
	return (u32)s.finish();
}

} // namespace zorka
