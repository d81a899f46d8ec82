// The shared lock-less list cases, in the kernel.
#include "llist_cases.h"
