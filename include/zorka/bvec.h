// Block-layer page vectors.
#pragma once

#include <zorka/mm_types.h>

namespace zorka {

struct bio_vec {
	page *bv_page;
	unsigned int bv_len;
	unsigned int bv_offset;
};
static_assert(sizeof(bio_vec) == 16);

} // namespace zorka
