// In-kernel suite "idr": the cases shared with the host test.
#include <zorka/ktest_case.h>

#include "idr_cases.h"
