// Reed-Solomon decoding: syndromes, Berlekamp-Massey for the error and
// erasure locator, Chien search for its roots, Forney's formula for the
// error values, and a re-check of the syndromes before anything is
// changed. Polynomials are in index form (logarithms, nn for zero) unless
// noted.
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/string.h>

#include "rs_internal.h"

namespace zorka {

int decode_rs8(rs_control *rsc, u8 *data, u16 *par, int len, u16 *s, int no_eras, int *eras_pos,
	       u16 invmsk, u16 *corr)
{
	rs_codec *rs = rsc->codec;
	const int nn = rs->nn, nroots = rs->nroots, fcr = rs->fcr, prim = rs->prim;
	const int iprim = rs->iprim;
	const u16 *alpha_to = rs->alpha_to, *index_of = rs->index_of;
	const u16 msk = (u16)nn;
	int deg_lambda, el, deg_omega, i, j, r, k, pad, count, num_corrected;
	u16 q, tmp, num1, num2, den, discr_r, syn_error;

	u16 *lambda = rsc->buffers + RS_DECODE_LAMBDA * (nroots + 1);
	u16 *syn = rsc->buffers + RS_DECODE_SYN * (nroots + 1);
	u16 *b = rsc->buffers + RS_DECODE_B * (nroots + 1);
	u16 *t = rsc->buffers + RS_DECODE_T * (nroots + 1);
	u16 *omega = rsc->buffers + RS_DECODE_OMEGA * (nroots + 1);
	u16 *root = rsc->buffers + RS_DECODE_ROOT * (nroots + 1);
	u16 *reg = rsc->buffers + RS_DECODE_REG * (nroots + 1);
	u16 *loc = rsc->buffers + RS_DECODE_LOC * (nroots + 1);

	pad = nn - nroots - len;
	BUG_ON(pad < 0 || pad >= nn - nroots);

	// More erasures than roots, or one outside the block, would run the
	// locator off its arrays.
	if (no_eras < 0 || no_eras > nroots)
		return -EINVAL;
	for (i = 0; i < no_eras; i++)
		if (eras_pos[i] < 0 || eras_pos[i] >= len + nroots)
			return -EINVAL;

	if (s) {
		for (i = 0; i < nroots; i++)
			if (s[i] != nn)
				goto decode;
		return 0;
	}

	// Syndromes: the received word at alpha^((fcr + i) * prim), by
	// Horner's rule, in polynomial form first.
	for (i = 0; i < nroots; i++)
		syn[i] = (((u16)data[0]) ^ invmsk) & msk;
	for (j = 1; j < len; j++) {
		u16 d = (((u16)data[j]) ^ invmsk) & msk;
		for (i = 0; i < nroots; i++) {
			if (syn[i] == 0)
				syn[i] = d;
			else
				syn[i] = d ^ alpha_to[rs_modnn(rs, index_of[syn[i]] + (long)(fcr + i) * prim)];
		}
	}
	for (j = 0; j < nroots; j++) {
		u16 p = par[j] & msk;
		for (i = 0; i < nroots; i++) {
			if (syn[i] == 0)
				syn[i] = p;
			else
				syn[i] = p ^ alpha_to[rs_modnn(rs, index_of[syn[i]] + (long)(fcr + i) * prim)];
		}
	}
	s = syn;

	syn_error = 0;
	for (i = 0; i < nroots; i++) {
		syn_error |= s[i];
		s[i] = index_of[s[i]];
	}
	if (!syn_error)
		return 0; // a codeword

decode:
	// The locator starts as the erasure locator (polynomial form).
	memset(&lambda[1], 0, nroots * sizeof(lambda[0]));
	lambda[0] = 1;
	if (no_eras > 0) {
		lambda[1] = alpha_to[rs_modnn(rs, (long)prim * (nn - 1 - (eras_pos[0] + pad)))];
		for (i = 1; i < no_eras; i++) {
			int u = rs_modnn(rs, (long)prim * (nn - 1 - (eras_pos[i] + pad)));
			for (j = i + 1; j > 0; j--) {
				tmp = index_of[lambda[j - 1]];
				if (tmp != nn)
					lambda[j] ^= alpha_to[rs_modnn(rs, u + tmp)];
			}
		}
	}
	for (i = 0; i < nroots + 1; i++)
		b[i] = index_of[lambda[i]];

	// Berlekamp-Massey from step no_eras + 1.
	r = no_eras;
	el = no_eras;
	while (++r <= nroots) {
		// Discrepancy at step r, polynomial form.
		discr_r = 0;
		for (i = 0; i < r; i++)
			if (lambda[i] != 0 && s[r - i - 1] != nn)
				discr_r ^= alpha_to[rs_modnn(rs, index_of[lambda[i]] + s[r - i - 1])];
		discr_r = index_of[discr_r];
		if (discr_r == nn) {
			// B(x) = x * B(x)
			memmove(&b[1], b, nroots * sizeof(b[0]));
			b[0] = (u16)nn;
			continue;
		}
		// T(x) = lambda(x) - discr_r * x * B(x)
		t[0] = lambda[0];
		for (i = 0; i < nroots; i++) {
			if (b[i] != nn)
				t[i + 1] = lambda[i + 1] ^ alpha_to[rs_modnn(rs, discr_r + b[i])];
			else
				t[i + 1] = lambda[i + 1];
		}
		if (2 * el <= r + no_eras - 1) {
			el = r + no_eras - el;
			// B(x) = lambda(x) / discr_r
			for (i = 0; i <= nroots; i++)
				b[i] = lambda[i] == 0 ? (u16)nn
						      : (u16)rs_modnn(rs, index_of[lambda[i]] - discr_r + nn);
		} else {
			memmove(&b[1], b, nroots * sizeof(b[0]));
			b[0] = (u16)nn;
		}
		memcpy(lambda, t, (nroots + 1) * sizeof(t[0]));
	}

	// Locator to index form, and its degree.
	deg_lambda = 0;
	for (i = 0; i < nroots + 1; i++) {
		lambda[i] = index_of[lambda[i]];
		if (lambda[i] != nn)
			deg_lambda = i;
	}
	if (deg_lambda == 0)
		return -EBADMSG; // non-zero syndromes but no locator

	// Chien search: try every non-zero field element as a root.
	memcpy(&reg[1], &lambda[1], nroots * sizeof(reg[0]));
	count = 0;
	for (i = 1, k = iprim - 1; i <= nn; i++, k = rs_modnn(rs, k + iprim)) {
		q = 1; // lambda[0] is always 0 in index form
		for (j = deg_lambda; j > 0; j--) {
			if (reg[j] != nn) {
				reg[j] = (u16)rs_modnn(rs, reg[j] + j);
				q ^= alpha_to[reg[j]];
			}
		}
		if (q != 0)
			continue;
		// A root in the shortened part, which was never sent.
		if (k < pad)
			return -EBADMSG;
		root[count] = (u16)i;
		loc[count] = (u16)k;
		if (++count == deg_lambda)
			break;
	}
	if (deg_lambda != count)
		return -EBADMSG;

	// Evaluator omega(x) = s(x) * lambda(x) mod x^nroots.
	deg_omega = deg_lambda - 1;
	for (i = 0; i <= deg_omega; i++) {
		tmp = 0;
		for (j = i; j >= 0; j--)
			if (s[i - j] != nn && lambda[j] != nn)
				tmp ^= alpha_to[rs_modnn(rs, s[i - j] + lambda[j])];
		omega[i] = index_of[tmp];
	}

	// Forney: value = omega(X^-1) * X^-(fcr-1) / lambda'(X^-1), kept in
	// b[] (polynomial form) from here on.
	num_corrected = 0;
	for (j = count - 1; j >= 0; j--) {
		num1 = 0;
		for (i = deg_omega; i >= 0; i--)
			if (omega[i] != nn)
				num1 ^= alpha_to[rs_modnn(rs, omega[i] + (long)i * root[j])];
		if (num1 == 0) {
			b[j] = 0;
			continue;
		}
		num2 = alpha_to[rs_modnn(rs, (long)root[j] * (fcr - 1) + nn)];
		den = 0;
		// lambda[i + 1] for even i is the formal derivative's term i.
		for (i = (deg_lambda < nroots - 1 ? deg_lambda : nroots - 1) & ~1; i >= 0; i -= 2)
			if (lambda[i + 1] != nn)
				den ^= alpha_to[rs_modnn(rs, lambda[i + 1] + (long)i * root[j])];
		// A repeated root: no single error explains it.
		if (den == 0)
			return -EBADMSG;
		b[j] = alpha_to[rs_modnn(rs, index_of[num1] + index_of[num2] + nn - index_of[den])];
		num_corrected++;
	}

	// The error pattern must reproduce the received syndromes.
	for (i = 0; i < nroots; i++) {
		tmp = 0;
		for (j = 0; j < count; j++) {
			if (b[j] == 0)
				continue;
			long e = (long)(fcr + i) * prim * (nn - loc[j] - 1);
			tmp ^= alpha_to[rs_modnn(rs, index_of[b[j]] + e)];
		}
		if (tmp != alpha_to[s[i]])
			return -EBADMSG;
	}

	if (corr && eras_pos) {
		for (i = 0, j = 0; i < count; i++) {
			if (b[i]) {
				corr[j] = b[i];
				eras_pos[j++] = loc[i] - pad;
			}
		}
	} else if (data && par) {
		for (i = 0; i < count; i++) {
			if (loc[i] < nn - nroots)
				data[loc[i] - pad] ^= (u8)b[i];
			else
				par[loc[i] - pad - len] ^= b[i];
		}
	}
	return num_corrected;
}

} // namespace zorka
