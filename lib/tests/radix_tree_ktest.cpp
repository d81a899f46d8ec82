// In-kernel suite "radix_tree": the cases shared with the host test.
#include <zorka/ktest_case.h>

#include "radix_tree_cases.h"
