// Text search in the kernel.
#include <zorka/ktest_case.h>

#include "textsearch_cases.h"
