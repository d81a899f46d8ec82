// UUIDs in the kernel.
#include <zorka/ktest_case.h>

#include "uuid_cases.h"
