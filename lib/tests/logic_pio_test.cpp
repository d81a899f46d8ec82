// Logical PIO ranges and small helpers: the shared cases, the messages of
// failed translations, and allocation failure.
#include <gtest/gtest.h>

#include "host_test.h"

#include "logic_pio_cases.h"

TEST(logic_pio, failures_are_reported)
{
	zorka_test::klog_clear();
	EXPECT_EQ(zorka::logic_pio_to_hwaddr(0x1234), ~(zorka::resource_size_t)0);
	EXPECT_NE(zorka_test::klog().find("LOGIC PIO: PIO entry token 0x1234 invalid\n"), std::string::npos);
	EXPECT_EQ(zorka::logic_pio_trans_hwaddr(logic_pio_cases::fwnode(7), 0, 1), ~0ul);
	EXPECT_NE(zorka_test::klog().find("LOGIC PIO: IO range not found or invalid\n"), std::string::npos);

	zorka::logic_pio_hwaddr big = {{}, logic_pio_cases::fwnode(8), 0, 0, 0x2000000,
				       zorka::LOGIC_PIO_CPU_MMIO, nullptr, nullptr};
	EXPECT_EQ(zorka::logic_pio_register_range(&big), 0);
	EXPECT_NE(zorka_test::klog().find("LOGIC PIO: Requested IO range too big, new size set to 64K\n"),
		  std::string::npos);
	zorka::logic_pio_unregister_range(&big);

	void *a[] = {nullptr};
	zorka_test::fail_allocations fail(true);
	EXPECT_EQ(zorka::__memcat_p(a, a), nullptr);
}
