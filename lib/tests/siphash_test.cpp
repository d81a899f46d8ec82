// SipHash against the published vectors.
#include <gtest/gtest.h>

#include "host_test.h"

#include <zorka/ktest_case.h>
#include <zorka/siphash.h>

#include "siphash_cases.h"
