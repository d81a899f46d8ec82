// The shared kernel-object cases, in the kernel.
#include "kobject_cases.h"
