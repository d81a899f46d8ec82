// In-kernel suite "string": the cases shared with the host test.
#include "string_cases.h"
