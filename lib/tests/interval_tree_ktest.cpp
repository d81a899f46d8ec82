// The shared interval-tree cases, in the kernel.
#include "interval_tree_cases.h"
