// The entropy pool.
//
// First form until the random driver lands: inputs are folded into a pool
// that nothing reads yet, so that callers already hand over what they have.
#pragma once

#include <zorka/types.h>

namespace zorka {

void add_device_randomness(const void *buf, size_t len);

} // namespace zorka
