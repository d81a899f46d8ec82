// Reed-Solomon encoding: the parity is the remainder of the data
// polynomial by the generator, computed as a shift register.
#include <zorka/errno.h>
#include <zorka/string.h>

#include "rs_internal.h"

namespace zorka {

int encode_rs8(rs_control *rsc, const u8 *data, int len, u16 *par, u16 invmsk)
{
	rs_codec *rs = rsc->codec;
	int nn = rs->nn, nroots = rs->nroots;
	const u16 *alpha_to = rs->alpha_to, *index_of = rs->index_of, *genpoly = rs->genpoly;
	u16 msk = (u16)nn;
	int pad = nn - nroots - len;

	if (pad < 0 || pad >= nn)
		return -ERANGE;
	if (!nroots)
		return 0;

	for (int i = 0; i < len; i++) {
		u16 fb = index_of[((((u16)data[i]) ^ invmsk) & msk) ^ par[0]];

		if (fb != nn) {
			for (int j = 1; j < nroots; j++)
				par[j] ^= alpha_to[rs_modnn(rs, fb + genpoly[nroots - j])];
		}
		memmove(&par[0], &par[1], sizeof(u16) * (nroots - 1));
		par[nroots - 1] = fb != nn ? alpha_to[rs_modnn(rs, fb + genpoly[0])] : 0;
	}
	return 0;
}

} // namespace zorka
