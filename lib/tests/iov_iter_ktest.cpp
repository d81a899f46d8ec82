// The shared I/O vector iterator cases, in the kernel.
#include "iov_iter_cases.h"
