// Audit classes: the shared cases after the start-up registration, which
// runs once; a class is registered only once.
#include <gtest/gtest.h>

#include "host_test.h"

#include <zorka/audit.h>
#include <zorka/errno.h>

namespace {
const bool registered = (zorka::audit_classes_init(), true);
}

#include "audit_cases.h"

TEST(audit, classes_register_once)
{
	unsigned int list[] = {1, zorka::AUDIT_CLASS_END};
	EXPECT_EQ(zorka::audit_register_class(zorka::AUDIT_CLASS_READ, list), -EINVAL);
	EXPECT_EQ(zorka::audit_register_class(16, list), -EINVAL);
	EXPECT_EQ(zorka::audit_register_class(12, list), 0);
	EXPECT_TRUE(zorka::audit_match_class(12, 1));
}
