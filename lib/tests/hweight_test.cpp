// Population counts: the shared cases.
#include <gtest/gtest.h>

#include "host_test.h"

#include "hweight_cases.h"
