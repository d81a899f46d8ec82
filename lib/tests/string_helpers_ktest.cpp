// String helpers and hex dumps in the kernel.
#include <zorka/ktest_case.h>

#include "string_helpers_cases.h"
