// Sort, binary search and exception tables in the kernel.
#include <zorka/ktest_case.h>

#include "sort_cases.h"
