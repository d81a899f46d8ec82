// Ethernet addresses.
#pragma once

#include <zorka/types.h>

namespace zorka {

constexpr unsigned int ETH_ALEN = 6;

// "xx:xx:xx:xx:xx:xx" into mac; mac is untouched unless the text is valid.
[[nodiscard]] bool mac_pton(const char *s, u8 *mac);

} // namespace zorka
