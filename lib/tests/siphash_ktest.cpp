// SipHash against the published vectors, in the kernel.
#include <zorka/ktest_case.h>
#include <zorka/siphash.h>

#include "siphash_cases.h"
