// Allocated formatting and sequence buffers, in the kernel.
#include <zorka/errno.h>
#include <zorka/hexdump.h>
#include <zorka/ktest_case.h>
#include <zorka/seq_buf.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/test_user_pages.h>

#include "seq_buf_cases.h"
