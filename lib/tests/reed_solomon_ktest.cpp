// Reed-Solomon in the kernel.
#include <zorka/ktest_case.h>

#include "reed_solomon_cases.h"
