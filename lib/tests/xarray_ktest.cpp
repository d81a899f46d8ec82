// In-kernel suite "xarray": the cases shared with the host test.
#include <zorka/ktest_case.h>

#include "xarray_cases.h"
