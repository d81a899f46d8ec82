// CRCs and xxHash in the kernel.
#include <zorka/ktest_case.h>

#include "crc_cases.h"
