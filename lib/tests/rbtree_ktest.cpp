// The shared red-black tree cases, in the kernel.
#include "rbtree_cases.h"
