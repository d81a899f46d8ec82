// In-kernel suite "kstrtox": the cases shared with the host test.
#include "kstrtox_cases.h"
