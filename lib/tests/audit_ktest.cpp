// The shared audit-class cases, in the kernel.
#include "audit_cases.h"
