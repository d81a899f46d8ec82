// Early cpio lookup in the kernel.
#include <zorka/ktest_case.h>

#include "earlycpio_cases.h"
