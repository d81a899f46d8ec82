// The shared bitmap cases, in the kernel.
#include "bitmap_cases.h"
