// SHA-1 and SipHash in the kernel.
#include <zorka/ktest_case.h>

#include "hash_cases.h"
