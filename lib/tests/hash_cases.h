// SHA-1 and SipHash cases shared by the host test and the in-kernel suite.
#include <zorka/sha1.h>
#include <zorka/siphash.h>
#include <zorka/string.h>

namespace hash_cases {

// Key bytes 0..15, read little-endian: the published vectors' key.
inline const zorka::siphash_key_t vector_key = {{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}};
inline const zorka::hsiphash_key_t vector_hkey = {{0x0706050403020100UL, 0x0f0e0d0c0b0a0908UL}};

// Published SipHash-2-4 results for messages of bytes 0..len-1, len 0..63
// (len 15 is the paper's worked example).
inline constexpr unsigned long long siphash_vectors[64] = {
	0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL,
	0x85676696d7fb7e2dULL, 0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL,
	0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL, 0x93f5f5799a932462ULL,
	0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
	0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL,
	0xa129ca6149be45e5ULL, 0x3f2acc7f57c29bdbULL, 0x699ae9f52cbe4794ULL,
	0x4bc1b3f0968dd39cULL, 0xbb6dc91da77961bdULL, 0xbed65cf21aa2ee98ULL,
	0xd0f2cbb02e3b67c7ULL, 0x93536795e3a33e88ULL, 0xa80c038ccd5ccec8ULL,
	0xb8ad50c6f649af94ULL, 0xbce192de8a85b8eaULL, 0x17d835b85bbb15f3ULL,
	0x2f2e6163076bcfadULL, 0xde4daaaca71dc9a5ULL, 0xa6a2506687956571ULL,
	0xad87a3535c49ef28ULL, 0x32d892fad841c342ULL, 0x7127512f72f27cceULL,
	0xa7f32346f95978e3ULL, 0x12e0b01abb051238ULL, 0x15e034d40fa197aeULL,
	0x314dffbe0815a3b4ULL, 0x027990f029623981ULL, 0xcadcd4e59ef40c4dULL,
	0x9abfd8766a33735cULL, 0x0e3ea96b5304a7d0ULL, 0xad0c42d6fc585992ULL,
	0x187306c89bc215a9ULL, 0xd4a60abcf3792b95ULL, 0xf935451de4f21df2ULL,
	0xa9538f0419755787ULL, 0xdb9acddff56ca510ULL, 0xd06c98cd5c0975ebULL,
	0xe612a3cb9ecba951ULL, 0xc766e62cfcadaf96ULL, 0xee64435a9752fe72ULL,
	0xa192d576b245165aULL, 0x0a8787bf8ecb74b2ULL, 0x81b3e73d20b49b6fULL,
	0x7fa8220ba3b2eceaULL, 0x245731c13ca42499ULL, 0xb78dbfaf3a8d83bdULL,
	0xea1ad565322a1a0bULL, 0x60e61c23a3795013ULL, 0x6606d7e446282b93ULL,
	0x6ca4ecb15c5f91e1ULL, 0x9f626da15c9625f3ULL, 0xe51b38608ef25f57ULL,
	0x958a324ceb064572ULL,
};

inline zorka::u64 le64(const zorka::u8 *p)
{
	zorka::u64 v = 0;
	for (int i = 7; i >= 0; i--)
		v = v << 8 | p[i];
	return v;
}

} // namespace hash_cases

KCASE(hash, sha1_abc_is_the_fips_digest)
{
	using namespace zorka;
	char block[SHA1_BLOCK_SIZE] = {'a', 'b', 'c', (char)0x80};
	block[63] = 24; // message length in bits, big-endian
	u32 digest[SHA1_DIGEST_WORDS], ws[SHA1_WORKSPACE_WORDS];

	sha1_init(digest);
	sha1_transform(digest, block, ws);
	const u32 expect[] = {0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c, 0x9cd0d89d};
	for (unsigned int i = 0; i < SHA1_DIGEST_WORDS; i++)
		KEXPECT_EQ(digest[i], expect[i]);
}

// Every published SipHash-2-4 vector, at two alignments of the data; the
// host test also checks them against OpenSSL.
KCASE(hash, siphash_published_vectors)
{
	using namespace zorka;
	u8 msg[64 + 1];
	for (int i = 0; i < 64; i++)
		msg[i] = (u8)i;
	for (int len = 0; len < 64; len++)
		KEXPECT_EQ(__siphash_unaligned(msg, len, &hash_cases::vector_key),
			   hash_cases::siphash_vectors[len]);
	for (int i = 0; i < 64; i++)
		msg[i + 1] = (u8)i;
	for (int len = 0; len < 64; len++)
		KEXPECT_EQ(__siphash_unaligned(msg + 1, len, &hash_cases::vector_key),
			   hash_cases::siphash_vectors[len]);
}

KCASE(hash, siphash_one_word_form_is_the_byte_string_form)
{
	using namespace zorka;
	const unsigned long long words[] = {0, 1, 0x0706050403020100ULL, 0xfedcba9876543210ULL, ~0ULL};
	for (unsigned long long w : words) {
		u8 le[8];
		for (int i = 0; i < 8; i++)
			le[i] = (u8)(w >> (8 * i));
		KEXPECT_EQ(siphash_1u64(w, &hash_cases::vector_key),
			   __siphash_unaligned(le, 8, &hash_cases::vector_key));
	}
	KEXPECT_EQ(siphash_1u64(0x0706050403020100ULL, &hash_cases::vector_key),
		   hash_cases::siphash_vectors[8]);
}

// Each fixed-argument form is the byte form over its arguments laid out
// little-endian.
KCASE(hash, fixed_forms_equal_the_byte_form)
{
	using namespace zorka;
	using hash_cases::le64;
	const siphash_key_t *k = &hash_cases::vector_key;
	const hsiphash_key_t *hk = &hash_cases::vector_hkey;
	u8 b[32];
	for (int i = 0; i < 32; i++)
		b[i] = (u8)(0xa5 ^ (i * 37));
	u32 w[8];
	__builtin_memcpy(w, b, sizeof(w));

	KEXPECT_EQ(siphash_1u64(le64(b), k), __siphash_unaligned(b, 8, k));
	KEXPECT_EQ(siphash_2u64(le64(b), le64(b + 8), k), __siphash_unaligned(b, 16, k));
	KEXPECT_EQ(siphash_3u64(le64(b), le64(b + 8), le64(b + 16), k), __siphash_unaligned(b, 24, k));
	KEXPECT_EQ(siphash_4u64(le64(b), le64(b + 8), le64(b + 16), le64(b + 24), k),
		   __siphash_unaligned(b, 32, k));
	KEXPECT_EQ(siphash_1u32(w[0], k), __siphash_unaligned(b, 4, k));
	KEXPECT_EQ(siphash_2u32(w[0], w[1], k), __siphash_unaligned(b, 8, k));
	KEXPECT_EQ(siphash_3u32(w[0], w[1], w[2], k), __siphash_unaligned(b, 12, k));
	KEXPECT_EQ(siphash_4u32(w[0], w[1], w[2], w[3], k), __siphash_unaligned(b, 16, k));
	KEXPECT_EQ(hsiphash_1u32(w[0], hk), __hsiphash_unaligned(b, 4, hk));
	KEXPECT_EQ(hsiphash_2u32(w[0], w[1], hk), __hsiphash_unaligned(b, 8, hk));
	KEXPECT_EQ(hsiphash_3u32(w[0], w[1], w[2], hk), __hsiphash_unaligned(b, 12, hk));
	KEXPECT_EQ(hsiphash_4u32(w[0], w[1], w[2], w[3], hk), __hsiphash_unaligned(b, 16, hk));
	// The half variant is not a truncated full one.
	KEXPECT_NE((u64)__hsiphash_unaligned(b, 16, hk), __siphash_unaligned(b, 16, k) & 0xffffffff);
}
