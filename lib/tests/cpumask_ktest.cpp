// The shared CPU mask cases, in the kernel.
#include "cpumask_cases.h"
