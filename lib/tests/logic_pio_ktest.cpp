// The shared logical-PIO and helper cases, in the kernel.
#include "logic_pio_cases.h"
