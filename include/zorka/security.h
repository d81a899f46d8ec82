// Security modules.
//
// First form: no modules yet; the early set-up step is a no-op.
#pragma once

namespace zorka {

inline int early_security_init() { return 0; }

} // namespace zorka
