// Shell-style wildcard matching (lib/glob.cpp).
#pragma once

namespace zorka {

// ?, *, [classes] with ! and ranges, and \ escapes; / is not special.
[[nodiscard]] bool glob_match(const char *pat, const char *str);

} // namespace zorka
