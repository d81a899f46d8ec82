// Linear ranges in the kernel.
#include <zorka/ktest_case.h>

#include "linear_range_cases.h"
