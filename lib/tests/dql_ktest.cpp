// Dynamic queue limits in the kernel.
#include <zorka/ktest_case.h>

#include "dql_cases.h"
