// The shared rate-limiting cases, in the kernel.
#include "ratelimit_cases.h"
