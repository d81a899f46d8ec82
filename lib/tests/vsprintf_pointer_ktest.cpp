// The %p extensions, in the kernel.
#include <uapi/zorka/rtc.h>
#include <zorka/err.h>
#include <zorka/gfp.h>
#include <zorka/ioport.h>
#include <zorka/ktest_case.h>
#include <zorka/printk.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

#include "pointer_cases.h"

// The key is filled once the random pool is ready; until then plain %p
// prints the placeholder.
KTEST(vsprintf_pointer, plain_p_before_and_after_the_key)
{
	unsigned long hash;
	char buf[32];
	int x;

	::zorka::snprintf(buf, sizeof(buf), "%p", &x);
	if (::zorka::ptr_to_hashval(&x, &hash) == 0) {
		char want[32];

		::zorka::snprintf(want, sizeof(want), "%016lx", hash);
		KT_EXPECT_STREQ(buf, want);
	} else {
		KT_EXPECT_STREQ(buf, "(____ptrval____)");
	}
}
