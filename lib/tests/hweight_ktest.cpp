// The shared population-count cases, in the kernel.
#include "hweight_cases.h"
