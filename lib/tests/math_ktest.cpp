// Integer math helpers in the kernel.
#include <zorka/ktest_case.h>

#include "math_cases.h"
