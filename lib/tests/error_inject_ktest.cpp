// The image's marked-function table: a marked function appears in it once,
// with its type.
#include <zorka/error-injection.h>
#include <zorka/ktest.h>

extern "C" const zorka::error_injection_entry __start_error_injection_whitelist[];
extern "C" const zorka::error_injection_entry __stop_error_injection_whitelist[];

namespace {

[[gnu::noinline]] int ei_marked_for_test(int x)
{
	__asm__ __volatile__("" : "+r"(x));
	return x;
}
ALLOW_ERROR_INJECTION(ei_marked_for_test, ERRNO);

} // namespace

KTEST(error_inject, marked_function_is_in_the_image_table)
{
	int found = 0;
	for (auto *e = __start_error_injection_whitelist; e < __stop_error_injection_whitelist; e++) {
		if (e->addr == (unsigned long)&ei_marked_for_test) {
			found++;
			KT_EXPECT_EQ(e->etype, (int)zorka::EI_ETYPE_ERRNO);
		}
	}
	KT_EXPECT_EQ(found, 1);
	KT_EXPECT_EQ(ei_marked_for_test(3), 3);
}
