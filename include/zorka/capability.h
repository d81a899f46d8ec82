// Capability numbers.
#pragma once

namespace zorka {

constexpr int CAP_NET_ADMIN = 12;
constexpr int CAP_SYS_ADMIN = 21;

} // namespace zorka
