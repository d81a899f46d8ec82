// The key behind %p's hashed addresses: shared by the formatting engine
// (which reads it) and its set-up (lib/pointer_hash.cpp, which fills it).
#pragma once

#include <zorka/jump_label.h>
#include <zorka/siphash.h>

namespace zorka {

extern siphash_key_t pointer_hash_key;
// On until the key has been filled; switched off once, after the key is
// written.
DECLARE_STATIC_KEY_TRUE(pointer_key_not_filled);

} // namespace zorka
