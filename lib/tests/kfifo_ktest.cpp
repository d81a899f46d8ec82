// The shared FIFO cases, in the kernel.
#include "kfifo_cases.h"
