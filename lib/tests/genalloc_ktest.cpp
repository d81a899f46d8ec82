// The shared pool allocator cases, in the kernel.
#include "genalloc_cases.h"
