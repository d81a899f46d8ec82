// The shared iterable-list cases, in the kernel.
#include "klist_cases.h"
