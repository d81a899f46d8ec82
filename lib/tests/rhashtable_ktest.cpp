// The shared resizable hash table cases, in the kernel.
#include "rhashtable_cases.h"
