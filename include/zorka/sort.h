// In-place heap sort of arrays of fixed-size elements (lib/sort.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

using cmp_func_t = int (*)(const void *a, const void *b);
using cmp_r_func_t = int (*)(const void *a, const void *b, const void *priv);
using swap_func_t = void (*)(void *a, void *b, int size);

// A null swap picks a built-in one by element size: 64-bit words, 32-bit
// words or bytes. Not stable.
void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_func_t swap_func,
	    const void *priv);
void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func);

} // namespace zorka
