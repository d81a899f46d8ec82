// The bare SHA-1 compression function (lib/sha1.cpp). Padding and the
// length block are the caller's.
#pragma once

#include <zorka/types.h>

namespace zorka {

constexpr unsigned int SHA1_DIGEST_WORDS = 5;
constexpr unsigned int SHA1_BLOCK_SIZE = 64;
constexpr unsigned int SHA1_WORKSPACE_WORDS = 16;

void sha1_init(u32 *buf);
// One 64-byte block (any alignment) into the state. The workspace is left
// holding message-derived words: the caller clears it.
void sha1_transform(u32 *digest, const char *data, u32 *W);

} // namespace zorka
