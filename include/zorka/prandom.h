// Fast, non-cryptographic pseudo-random numbers (lib/prandom.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

u32 prandom_u32();
void prandom_bytes(void *buf, size_t nbytes);

} // namespace zorka
