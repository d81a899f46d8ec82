// The shared reference-count cases, in the kernel.
#include "refcount_cases.h"
