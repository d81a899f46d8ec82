// Lookup of a file in an in-memory "newc" cpio archive, before any file
// system exists (lib/earlycpio.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

constexpr unsigned int MAX_CPIO_FILE_NAME = 18;

// The newc header: 6 magic characters and 13 fields of 8 hex characters.
constexpr size_t CPIO_NEWC_HEADER_SIZE = 110;
static_assert(CPIO_NEWC_HEADER_SIZE == 6 + 13 * 8);

struct cpio_data {
	void *data; // inside the archive; null when nothing was found
	size_t size;
	char name[MAX_CPIO_FILE_NAME]; // the matched name after the path, truncated
};

// Finds the first regular file whose name starts with `path`. When `nextoff`
// is not null it receives the offset of the header after the match, to
// continue the search there.
cpio_data find_cpio_data(const char *path, void *data, size_t len, long *nextoff);

} // namespace zorka
