// Control groups.
//
// First form: no controllers yet; the early set-up step is a no-op.
#pragma once

namespace zorka {

inline void cgroup_init_early() {}

} // namespace zorka
