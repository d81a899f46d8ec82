// Shared by the Reed-Solomon constructor, encoder and decoder.
#pragma once

#include <zorka/rslib.h>

namespace zorka {

// x modulo nn without a division: 2^mm = 1 (mod nn), so the bits above mm
// fold back in.
inline int rs_modnn(const rs_codec *rs, long x)
{
	while (x >= rs->nn) {
		x -= rs->nn;
		x = (x >> rs->mm) + (x & rs->nn);
	}
	return (int)x;
}

// Scratch arrays of a control, nroots + 1 entries each.
enum rs_decode_buf {
	RS_DECODE_LAMBDA,
	RS_DECODE_SYN,
	RS_DECODE_B,
	RS_DECODE_T,
	RS_DECODE_OMEGA,
	RS_DECODE_ROOT,
	RS_DECODE_REG,
	RS_DECODE_LOC,
	RS_DECODE_NUM_BUFFERS
};

} // namespace zorka
