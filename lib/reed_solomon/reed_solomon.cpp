// Reed-Solomon codec construction and the shared codec list.
#include <zorka/mutex.h>
#include <zorka/slab.h>

#include "rs_internal.h"

namespace zorka {

namespace {

constinit DEFINE_MUTEX(rslistlock);
constinit list_head codec_list ZORKA_GUARDED_BY(rslistlock) = LIST_HEAD_INIT(codec_list);

void free_codec(rs_codec *rs)
{
	kfree(rs->alpha_to);
	kfree(rs->index_of);
	kfree(rs->genpoly);
	kfree(rs);
}

// Builds the field tables and the generator polynomial; NULL when the
// field generator is not primitive or memory runs out.
rs_codec *codec_init(int symsize, int gfpoly, int (*gffunc)(int), int fcr, int prim, int nroots,
		     gfp_t gfp) ZORKA_REQUIRES(rslistlock)
{
	auto *rs = (rs_codec *)kzalloc(sizeof(rs_codec), gfp);
	int i, j, sr, root, iprim;

	if (!rs)
		return nullptr;

	INIT_LIST_HEAD(&rs->list);
	rs->mm = symsize;
	rs->nn = (1 << symsize) - 1;
	rs->fcr = fcr;
	rs->prim = prim;
	rs->nroots = nroots;
	rs->gfpoly = gfpoly;
	rs->gffunc = gffunc;

	rs->alpha_to = (u16 *)kmalloc_array(rs->nn + 1, sizeof(u16), gfp);
	rs->index_of = (u16 *)kmalloc_array(rs->nn + 1, sizeof(u16), gfp);
	rs->genpoly = (u16 *)kmalloc_array(rs->nroots + 1, sizeof(u16), gfp);
	if (!rs->alpha_to || !rs->index_of || !rs->genpoly)
		goto err;

	rs->index_of[0] = (u16)rs->nn; // log(0) = -inf
	rs->alpha_to[rs->nn] = 0;      // alpha^-inf = 0
	sr = gfpoly ? 1 : gffunc(0);
	for (i = 0; i < rs->nn; i++) {
		// The powers of alpha must run through every non-zero
		// element once: coming back to alpha^0 early (or reaching 0)
		// means the generator is not primitive, and the tables would
		// have holes.
		if (sr <= 0 || sr > rs->nn || (i > 0 && sr == rs->alpha_to[0]))
			goto err;
		rs->index_of[sr] = (u16)i;
		rs->alpha_to[i] = (u16)sr;
		if (gfpoly) {
			sr <<= 1;
			if (sr & (1 << symsize))
				sr ^= gfpoly;
			sr &= rs->nn;
		} else {
			sr = gffunc(sr);
		}
	}
	if (sr != rs->alpha_to[0])
		goto err;

	// prim-th root of 1, for decoding.
	for (iprim = 1; (iprim % prim) != 0; iprim += rs->nn)
		;
	rs->iprim = iprim / prim;

	// The generator polynomial, product of (x - alpha^(fcr + i) * prim).
	rs->genpoly[0] = 1;
	for (i = 0, root = fcr * prim; i < nroots; i++, root += prim) {
		rs->genpoly[i + 1] = 1;
		for (j = i; j > 0; j--) {
			if (rs->genpoly[j] != 0)
				rs->genpoly[j] = rs->genpoly[j - 1] ^
						 rs->alpha_to[rs_modnn(rs, rs->index_of[rs->genpoly[j]] + root)];
			else
				rs->genpoly[j] = rs->genpoly[j - 1];
		}
		// genpoly[0] can never be zero.
		rs->genpoly[0] = rs->alpha_to[rs_modnn(rs, rs->index_of[rs->genpoly[0]] + root)];
	}
	for (i = 0; i <= nroots; i++)
		rs->genpoly[i] = rs->index_of[rs->genpoly[i]];

	rs->users = 1;
	list_add(&rs->list, &codec_list);
	return rs;

err:
	free_codec(rs);
	return nullptr;
}

} // namespace

rs_control *init_rs_internal(int symsize, int gfpoly, int (*gffunc)(int), int fcr, int prim,
			     int nroots, gfp_t gfp)
{
	// Symbols are u16 in the tables.
	if (symsize < 1 || symsize > 16)
		return nullptr;
	if (fcr < 0 || fcr >= (1 << symsize))
		return nullptr;
	if (prim <= 0 || prim >= (1 << symsize))
		return nullptr;
	if (nroots < 0 || nroots >= (1 << symsize))
		return nullptr;
	if (!gfpoly && !gffunc)
		return nullptr;

	size_t bsize = sizeof(u16) * RS_DECODE_NUM_BUFFERS * (nroots + 1);
	auto *rs = (rs_control *)kzalloc(sizeof(rs_control) + bsize, gfp);
	if (!rs)
		return nullptr;

	rs_codec *cd;
	mutex_lock(&rslistlock);
	list_for_each_entry(cd, &codec_list, list) {
		if (symsize != cd->mm || gfpoly != cd->gfpoly || gffunc != cd->gffunc ||
		    fcr != cd->fcr || prim != cd->prim || nroots != cd->nroots)
			continue;
		cd->users++;
		rs->codec = cd;
		goto out;
	}
	rs->codec = codec_init(symsize, gfpoly, gffunc, fcr, prim, nroots, gfp);
	if (!rs->codec) {
		kfree(rs);
		rs = nullptr;
	}
out:
	mutex_unlock(&rslistlock);
	return rs;
}

rs_control *init_rs_gfp(int symsize, int gfpoly, int fcr, int prim, int nroots, gfp_t gfp)
{
	return init_rs_internal(symsize, gfpoly, nullptr, fcr, prim, nroots, gfp);
}

rs_control *init_rs_non_canonical(int symsize, int (*gffunc)(int), int fcr, int prim, int nroots)
{
	return init_rs_internal(symsize, 0, gffunc, fcr, prim, nroots, GFP_KERNEL);
}

void free_rs(rs_control *rs)
{
	if (!rs)
		return;

	rs_codec *cd = rs->codec;
	mutex_lock(&rslistlock);
	if (!--cd->users) {
		list_del(&cd->list);
		free_codec(cd);
	}
	mutex_unlock(&rslistlock);
	kfree(rs);
}

} // namespace zorka
