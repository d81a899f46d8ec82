// Formatted input and binary argument buffers, in the kernel.
#include <zorka/ktest_case.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

#include "sscanf_cases.h"
