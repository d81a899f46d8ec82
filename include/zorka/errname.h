// Symbolic error names (lib/errname.cpp).
#pragma once

namespace zorka {

// "-ENOENT" for 2 or -2; NULL for a number without a name.
const char *errname(int err);

} // namespace zorka
