// The shared associative array cases, in the kernel.
#include "assoc_array_cases.h"
