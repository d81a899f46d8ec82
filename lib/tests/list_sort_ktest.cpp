// The shared list_sort cases, in the kernel.
#include "list_sort_cases.h"
