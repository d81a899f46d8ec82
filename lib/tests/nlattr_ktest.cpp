// The shared netlink attribute cases, in the kernel.
#include "nlattr_cases.h"
