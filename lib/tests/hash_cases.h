// SHA-1 and SipHash cases shared by the host test and the in-kernel suite.
#include <zorka/sha1.h>
#include <zorka/siphash.h>
#include <zorka/string.h>

namespace hash_cases {

// Key bytes 0..15, read little-endian: the published vectors' key.
inline const zorka::siphash_key_t vector_key = {{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}};
inline const zorka::hsiphash_key_t vector_hkey = {{0x0706050403020100UL, 0x0f0e0d0c0b0a0908UL}};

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

// Published SipHash-2-4 results (message bytes 0..len-1) at a few lengths
// around the word boundaries; the host test checks all 64 against OpenSSL.
KCASE(hash, siphash_published_vectors)
{
	using namespace zorka;
	static const struct {
		size_t len;
		u64 h;
	} vec[] = {
		{0, 0x726fdb47dd0e0e31ULL},
		{1, 0x74f839c593dc67fdULL},
		{7, 0xab0200f58b01d137ULL},
		{8, 0x93f5f5799a932462ULL},
		{63, 0x958a324ceb064572ULL},
	};
	u8 msg[64];
	for (int i = 0; i < 64; i++)
		msg[i] = (u8)i;
	for (const auto &v : vec)
		KEXPECT_EQ(__siphash_unaligned(msg, v.len, &hash_cases::vector_key), v.h);
	// Any alignment of the data.
	static u8 moved[72];
	__builtin_memcpy(moved + 3, msg, 63);
	KEXPECT_EQ(__siphash_unaligned(moved + 3, 63, &hash_cases::vector_key), 0x958a324ceb064572ULL);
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
