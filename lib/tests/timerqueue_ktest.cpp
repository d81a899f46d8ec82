// The shared timer-queue cases, in the kernel.
#include "timerqueue_cases.h"
