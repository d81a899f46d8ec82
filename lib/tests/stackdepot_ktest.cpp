// The shared stack depot cases, in the kernel.
#include "stackdepot_cases.h"
