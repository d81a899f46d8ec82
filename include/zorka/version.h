#pragma once

namespace zorka {
extern const char zorka_banner[];
}
