// Dynamic-debug queries and the control file, in the kernel.
#include <zorka/dynamic_debug.h>
#include <zorka/errno.h>
#include <zorka/ktest_case.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/test_user_pages.h>

#include "dynamic_debug_cases.h"
