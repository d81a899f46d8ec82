// Internet checksum in the kernel.
#include <zorka/ktest_case.h>

#include "checksum_cases.h"
