// The shared scalable bitmap cases, in the kernel.
#include "sbitmap_cases.h"
