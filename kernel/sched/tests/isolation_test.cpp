// "isolcpus=" and "nohz_full=" on an 8-CPU system whose boot CPU (0) is
// the only present one, as when the parameters are parsed.
#include <gtest/gtest.h>

#include <string>

#include "host_test.h"

#include <zorka/cpumask.h>
#include <zorka/sched/isolation.h>

using namespace zorka;

namespace {

struct isolation : ::testing::Test {
	void SetUp() override
	{
		for (unsigned cpu = 0; cpu < 8; cpu++)
			set_cpu_possible(cpu, true);
		housekeeping_reset_for_test();
		zorka_test::klog_clear();
	}
	void TearDown() override { housekeeping_reset_for_test(); }

	int isolcpus(const char *v)
	{
		std::string s = v;
		return housekeeping_isolcpus_setup(s.data());
	}
	int nohz_full(const char *v)
	{
		std::string s = v;
		return housekeeping_nohz_full_setup(s.data());
	}
	unsigned long mask(unsigned kinds) { return cpumask_bits(housekeeping_cpumask(kinds))[0]; }
	bool logged(const char *m) { return zorka_test::klog().find(m) != std::string::npos; }
};

} // namespace

TEST_F(isolation, isolcpus_values)
{
	struct {
		const char *value;
		int handled;
		unsigned kinds;		 // restricted kinds afterwards
		unsigned long housekeeping; // CPUs left for a restricted kind
		const char *message;
	} cases[] = {
		{"2-3", 1, HK_FLAG_DOMAIN, 0xf3, nullptr},
		{"managed_irq,domain,1", 1, HK_FLAG_MANAGED_IRQ | HK_FLAG_DOMAIN, 0xfd, nullptr},
		{"foo,3", 1, HK_FLAG_DOMAIN, 0xf7, "isolcpus: Skipped unknown flag foo"},
		{"fo-o,3", 0, 0, 0, "isolcpus: Invalid flag fo-o"},
		{"0-31", 1, HK_FLAG_DOMAIN, 0x01,
		 "Housekeeping: must include one present CPU, using boot CPU:0"},
		{"nohz,2", 0, 0, 0, "Housekeeping: nohz unsupported. Build with CONFIG_NO_HZ_FULL"},
		{"domain,2-x", 0, 0, 0, "Housekeeping: nohz_full= or isolcpus= incorrect CPU range"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.value);
		SetUp();
		EXPECT_EQ(isolcpus(c.value), c.handled);
		housekeeping_init();
		for (unsigned kind = 1; kind <= HK_FLAG_KTHREAD; kind <<= 1) {
			bool restricted = c.kinds & kind;
			EXPECT_EQ(housekeeping_enabled(kind), restricted) << kind;
			EXPECT_EQ(mask(kind), restricted ? c.housekeeping : 0xfful) << kind;
		}
		if (c.message)
			EXPECT_TRUE(logged(c.message)) << zorka_test::klog();
		else
			EXPECT_EQ(zorka_test::klog(), "");
	}
}

TEST_F(isolation, queries)
{
	// Unrestricted: every CPU may, and the current one is the answer.
	for (int cpu = 0; cpu < 8; cpu++)
		EXPECT_TRUE(housekeeping_test_cpu(cpu, HK_FLAG_DOMAIN));
	EXPECT_EQ(housekeeping_any_cpu(HK_FLAG_DOMAIN), (int)smp_processor_id());

	// CPUs 0-3 present, so isolating the boot CPU sticks.
	for (unsigned cpu = 1; cpu < 4; cpu++)
		set_cpu_present(cpu, true);
	ASSERT_EQ(isolcpus("0-1"), 1);
	// Parsed but not yet switched on: the queries stay unrestricted.
	EXPECT_TRUE(housekeeping_test_cpu(0, HK_FLAG_DOMAIN));
	housekeeping_init();
	EXPECT_FALSE(housekeeping_test_cpu(0, HK_FLAG_DOMAIN));
	EXPECT_FALSE(housekeeping_test_cpu(1, HK_FLAG_DOMAIN));
	EXPECT_TRUE(housekeeping_test_cpu(2, HK_FLAG_DOMAIN));
	EXPECT_TRUE(housekeeping_test_cpu(0, HK_FLAG_WQ));
	// The first housekeeping CPU that is online: only CPU 0 is, so none.
	EXPECT_EQ(housekeeping_any_cpu(HK_FLAG_DOMAIN), (int)NR_CPUS);
	set_cpu_online(3, true);
	EXPECT_EQ(housekeeping_any_cpu(HK_FLAG_DOMAIN), 3);
	set_cpu_online(3, false);
	for (unsigned cpu = 1; cpu < 4; cpu++)
		set_cpu_present(cpu, false);
	EXPECT_EQ(housekeeping_any_cpu(HK_FLAG_WQ), (int)smp_processor_id());
}

TEST_F(isolation, nohz_full_is_refused_and_second_lists_must_match)
{
	EXPECT_EQ(nohz_full("1"), 0);
	EXPECT_TRUE(logged("Housekeeping: nohz unsupported. Build with CONFIG_NO_HZ_FULL"));
	EXPECT_FALSE(housekeeping_enabled(HK_FLAG_TICK | HK_FLAG_WQ));

	SetUp();
	ASSERT_EQ(isolcpus("4-5"), 1);
	EXPECT_EQ(isolcpus("managed_irq,4-5"), 1);
	EXPECT_TRUE(housekeeping_enabled(HK_FLAG_MANAGED_IRQ));
	EXPECT_EQ(isolcpus("managed_irq,4-6"), 0);
	EXPECT_TRUE(logged("Housekeeping: nohz_full= must match isolcpus="));
}
