// The shared priority-list cases, in the kernel.
#include "plist_cases.h"
