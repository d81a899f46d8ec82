// Glob matching in the kernel.
#include <zorka/ktest_case.h>

#include "glob_cases.h"
