// Option parsing in the kernel.
#include <zorka/ktest_case.h>

#include "parser_cases.h"
