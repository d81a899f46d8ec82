// Reed-Solomon cases shared by the host test and the in-kernel suite.
#include <zorka/errno.h>
#include <zorka/rslib.h>
#include <zorka/string.h>

namespace rs_cases {

// A 223-byte block with its 16 parity symbols, over GF(2^8) with x^8 + x^4
// + x^3 + x^2 + 1, fcr 0, prim 1.
struct block {
	zorka::u8 data[223];
	zorka::u16 par[16];
};

inline void make_block(zorka::rs_control *rs, block *b, zorka::u32 x)
{
	for (auto &d : b->data) {
		x = x * 1103515245 + 12345;
		d = (zorka::u8)(x >> 16);
	}
	__builtin_memset(b->par, 0, sizeof(b->par));
	zorka::encode_rs8(rs, b->data, sizeof(b->data), b->par, 0);
}

} // namespace rs_cases

KCASE(reed_solomon, corrects_errors_and_erasures_up_to_capacity)
{
	using namespace zorka;
	using rs_cases::block;
	rs_control *rs = init_rs_gfp(8, 0x11d, 0, 1, 16, GFP_KERNEL);
	KEXPECT_TRUE(rs != nullptr);
	if (!rs)
		return;
	static block clean, b;
	rs_cases::make_block(rs, &clean, 7);

	// A codeword decodes to itself.
	b = clean;
	KEXPECT_EQ(decode_rs8(rs, b.data, b.par, 223, nullptr, 0, nullptr, 0, nullptr), 0);

	// 8 errors, two of them in the parity.
	b = clean;
	static const int epos[] = {0, 17, 50, 51, 100, 222};
	for (int p : epos)
		b.data[p] ^= (u8)(p + 1);
	b.par[3] ^= 0x55;
	b.par[15] ^= 0x01;
	KEXPECT_EQ(decode_rs8(rs, b.data, b.par, 223, nullptr, 0, nullptr, 0, nullptr), 8);
	KEXPECT_EQ(__builtin_memcmp(&b, &clean, sizeof(b)), 0);

	// 16 erasures at known positions.
	b = clean;
	int eras[16];
	for (int i = 0; i < 16; i++) {
		eras[i] = i * 14 + 3;
		b.data[eras[i]] ^= 0xff;
	}
	KEXPECT_EQ(decode_rs8(rs, b.data, b.par, 223, nullptr, 16, eras, 0, nullptr), 16);
	KEXPECT_EQ(__builtin_memcmp(&b, &clean, sizeof(b)), 0);

	// 9 errors are beyond it: either refused, leaving the block as it
	// was, or (rarely) taken for another codeword, never the original.
	b = clean;
	for (int i = 0; i < 9; i++)
		b.data[i * 20] ^= 0x80;
	static block before;
	before = b;
	int ret = decode_rs8(rs, b.data, b.par, 223, nullptr, 0, nullptr, 0, nullptr);
	if (ret == -EBADMSG)
		KEXPECT_EQ(__builtin_memcmp(&b, &before, sizeof(b)), 0);
	KEXPECT_NE(__builtin_memcmp(&b, &clean, sizeof(b)), 0);

	free_rs(rs);
}

KCASE(reed_solomon, construction_and_argument_checks)
{
	using namespace zorka;
	// Not primitive: x^8 (all powers die), and x^4+x^3+x^2+x+1, whose
	// powers cycle after 5 of the 15 elements.
	KEXPECT_TRUE(init_rs_gfp(8, 0x100, 0, 1, 16, GFP_KERNEL) == nullptr);
	KEXPECT_TRUE(init_rs_gfp(4, 0x1f, 0, 1, 4, GFP_KERNEL) == nullptr);
	KEXPECT_TRUE(init_rs_gfp(0, 0x3, 0, 1, 0, GFP_KERNEL) == nullptr);
	KEXPECT_TRUE(init_rs_gfp(8, 0x11d, 256, 1, 16, GFP_KERNEL) == nullptr);
	KEXPECT_TRUE(init_rs_gfp(8, 0x11d, 0, 0, 16, GFP_KERNEL) == nullptr);
	KEXPECT_TRUE(init_rs_gfp(8, 0x11d, 0, 1, 256, GFP_KERNEL) == nullptr);

	// Same parameters share a codec; it outlives the first user.
	rs_control *a = init_rs_gfp(4, 0x13, 1, 1, 4, GFP_KERNEL);
	rs_control *b = init_rs_gfp(4, 0x13, 1, 1, 4, GFP_KERNEL);
	rs_control *c = init_rs_gfp(4, 0x13, 0, 1, 4, GFP_KERNEL);
	KEXPECT_TRUE(a && b && c);
	if (!a || !b || !c)
		return;
	KEXPECT_PTR_EQ(a->codec, b->codec);
	KEXPECT_NE((void *)a->codec, (void *)c->codec);
	KEXPECT_EQ(a->codec->users, 2);
	free_rs(a);
	KEXPECT_EQ(b->codec->users, 1);

	u8 data[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
	u16 par[4] = {};
	KEXPECT_EQ(encode_rs8(b, data, 12, par, 0), -ERANGE);
	KEXPECT_EQ(encode_rs8(b, data, 11, par, 0), 0);
	data[5] ^= 3;
	KEXPECT_EQ(decode_rs8(b, data, par, 11, nullptr, 0, nullptr, 0, nullptr), 1);
	KEXPECT_EQ(data[5], 6);

	// Caller's syndromes all zero (index form nn): nothing to do.
	u16 s[4] = {15, 15, 15, 15};
	data[0] ^= 1;
	KEXPECT_EQ(decode_rs8(b, data, par, 11, s, 0, nullptr, 0, nullptr), 0);
	KEXPECT_EQ(data[0], 0);

	// Erasures the block cannot have.
	int bad[] = {15};
	KEXPECT_EQ(decode_rs8(b, data, par, 11, nullptr, 1, bad, 0, nullptr), -EINVAL);
	int many[5] = {0, 1, 2, 3, 4};
	KEXPECT_EQ(decode_rs8(b, data, par, 11, nullptr, 5, many, 0, nullptr), -EINVAL);

	free_rs(b);
	free_rs(c);
	free_rs(nullptr);
}
