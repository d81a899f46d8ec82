// The shared per-CPU counter, proportion and reference cases, in the kernel.
#include "percpu_cases.h"
