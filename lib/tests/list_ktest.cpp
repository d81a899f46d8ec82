// The shared list cases, in the kernel.
#include "list_cases.h"
