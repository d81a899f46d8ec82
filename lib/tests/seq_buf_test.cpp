// Allocated formatting and sequence buffers at their boundaries.
#include <gtest/gtest.h>

#include "host_test.h"

#include <zorka/errno.h>
#include <zorka/hexdump.h>
#include <zorka/ktest_case.h>
#include <zorka/seq_buf.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/test_user_pages.h>

#include "seq_buf_cases.h"

namespace {

TEST(seq_buf, empty_buffer_warns_and_fails)
{
	zorka_test::expect_warnings w;
	zorka::seq_buf s;
	char c;

	zorka::seq_buf_init(&s, &c, 0);
	EXPECT_EQ(zorka::seq_buf_puts(&s, ""), -1);
	EXPECT_EQ(zorka::seq_buf_printf(&s, "x"), -1);
	EXPECT_EQ(w.count(), 2);
}

} // namespace
