// libfdt, a C library: its functions have C linkage.
#pragma once

extern "C" {
#include <libfdt.h>
}
