// The shared run-once cases, in the kernel.
#include "once_cases.h"
