// The ISO 8859-1 character-class table.
#include <zorka/ctype.h>

namespace zorka {

namespace {

struct ctype_table {
	u8 v[256];
};

constexpr ctype_table build_ctype()
{
	ctype_table t{};
	auto set = [&t](int lo, int hi, u8 bits) {
		for (int c = lo; c <= hi; c++)
			t.v[c] = bits;
	};
	set(0, 8, _C);
	set(9, 13, _C | _S);
	set(14, 31, _C);
	set(32, 32, _S | _SP);
	set(33, 47, _P);
	set('0', '9', _D);
	set(58, 64, _P);
	set('A', 'F', _U | _X);
	set('G', 'Z', _U);
	set(91, 96, _P);
	set('a', 'f', _L | _X);
	set('g', 'z', _L);
	set(123, 126, _P);
	set(127, 127, _C);
	set(160, 160, _S | _SP);
	set(161, 191, _P);
	set(192, 214, _U);
	set(215, 215, _P);
	set(216, 222, _U);
	set(223, 246, _L);
	set(247, 247, _P);
	set(248, 255, _L);
	return t;
}

constexpr ctype_table ctype_values = build_ctype();

} // namespace

constinit const u8 _ctype[256] = {
#define C8(i) ctype_values.v[i], ctype_values.v[i + 1], ctype_values.v[i + 2], ctype_values.v[i + 3], \
	ctype_values.v[i + 4], ctype_values.v[i + 5], ctype_values.v[i + 6], ctype_values.v[i + 7]
#define C64(i) C8(i), C8(i + 8), C8(i + 16), C8(i + 24), C8(i + 32), C8(i + 40), C8(i + 48), C8(i + 56)
	C64(0), C64(64), C64(128), C64(192)
#undef C64
#undef C8
};

static_assert(ctype_values.v['\t'] == (_C | _S));
static_assert(ctype_values.v[0xC0] == _U && ctype_values.v[0xE0] == _L);
static_assert(ctype_values.v[0xA0] == (_S | _SP));

} // namespace zorka
