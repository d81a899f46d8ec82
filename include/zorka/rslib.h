// Reed-Solomon codec over GF(2^m): 8-bit data symbols, 16-bit parity
// symbols (lib/reed_solomon/). Codecs with the same parameters share one
// set of tables; each control has its own decoder scratch, so one control
// must not decode on two CPUs at once.
#pragma once

#include <zorka/gfp.h>
#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

struct rs_codec {
	int mm;		 // bits per symbol
	int nn;		 // symbols per block, 2^mm - 1
	u16 *alpha_to;	 // antilog table
	u16 *index_of;	 // log table; index_of[0] = nn stands for log 0
	u16 *genpoly;	 // generator polynomial, index form
	int nroots;	 // parity symbols per block
	int fcr;	 // first consecutive root, index form
	int prim;	 // primitive element, index form
	int iprim;	 // prim-th root of 1, index form
	int gfpoly;	 // field generator polynomial, 0 with gffunc
	int (*gffunc)(int x);
	int users;
	list_head list;
};

struct rs_control {
	rs_codec *codec;
	u16 buffers[]; // decoder scratch: 8 arrays of nroots + 1
};

[[nodiscard]] rs_control *init_rs_gfp(int symsize, int gfpoly, int fcr, int prim, int nroots,
				      gfp_t gfp);
[[nodiscard]] rs_control *init_rs_non_canonical(int symsize, int (*gffunc)(int), int fcr, int prim,
						int nroots);
[[nodiscard]] rs_control *init_rs_internal(int symsize, int gfpoly, int (*gffunc)(int), int fcr,
					   int prim, int nroots, gfp_t gfp);
void free_rs(rs_control *rs);

// Accumulates the parity of len data bytes into par (zeroed by the caller
// before the first block). -ERANGE when len does not fit a block.
int encode_rs8(rs_control *rsc, const u8 *data, int len, u16 *par, u16 invmsk);

// Corrects errors and the no_eras erasures at eras_pos (block positions).
// With corr and eras_pos the corrections are reported there and the data
// is left alone; otherwise they are applied to data and par. s, if given,
// holds the syndromes in index form. Returns the number of corrected
// symbols, -EBADMSG when the block cannot be corrected (nothing changed),
// -EINVAL for erasures the block cannot have.
int decode_rs8(rs_control *rsc, u8 *data, u16 *par, int len, u16 *s, int no_eras, int *eras_pos,
	       u16 invmsk, u16 *corr);

} // namespace zorka
