// The shared scatterlist cases, in the kernel.
#include "scatterlist_cases.h"
