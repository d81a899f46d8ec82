// Binary search over a sorted array (lib/bsearch.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

// cmp(key, element) returns < 0, 0 or > 0. With several equal elements,
// whichever the halving meets first is returned.
void *bsearch(const void *key, const void *base, size_t num, size_t size,
	      int (*cmp)(const void *key, const void *elt));

} // namespace zorka
