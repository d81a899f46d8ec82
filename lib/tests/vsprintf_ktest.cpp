// The formatting engine's pure-logic cases, run in the kernel.
#include <zorka/ktest_case.h>
#include <zorka/sprintf.h>

#include "vsprintf_cases.h"
