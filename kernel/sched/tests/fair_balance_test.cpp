// The balancer's decisions on hand-computed statistics: group
// classification, the busiest-group order, the busiest-group decision and
// the imbalance, and the balance interval.
#include <gtest/gtest.h>

#include "host_test.h"

#include "kernel/sched/fair_balance.h"

using namespace zorka;

namespace {

sg_lb_stats stats(unsigned int weight, unsigned int nr, unsigned long cap, unsigned long util,
		  unsigned long runnable)
{
	sg_lb_stats s{};
	s.group_weight = weight;
	s.sum_nr_running = nr;
	s.sum_h_nr_running = nr;
	s.group_capacity = cap;
	s.group_util = util;
	s.group_runnable = runnable;
	return s;
}

TEST(lb_classify, order_and_thresholds)
{
	struct row {
		const char *what;
		sg_lb_stats s;
		bool sgc_imbalance;
		unsigned int asym;
		unsigned long misfit;
		group_type want;
	} rows[] = {
		// 2048 x 100 = 204800 < 1800 x 117 = 210600.
		{"more tasks than CPUs, util over", stats(2, 3, 2048, 1800, 1800), false, 0, 0, group_overloaded},
		// 2048 x 117 = 239616 < 2400 x 100.
		{"more tasks than CPUs, runnable over", stats(2, 3, 2048, 1000, 2400), false, 0, 0, group_overloaded},
		// 239616 >= 210000, 204800 > 117000: room left despite the count.
		{"more tasks than CPUs, light", stats(2, 3, 2048, 1000, 2100), false, 0, 0, group_has_spare},
		// Overloaded wins over every flag.
		{"overloaded and imbalanced", stats(2, 3, 2048, 1800, 1800), true, 1, 5, group_overloaded},
		{"imbalanced before packing", stats(2, 2, 2048, 100, 100), true, 1, 5, group_imbalanced},
		{"packing before misfit", stats(2, 2, 2048, 100, 100), false, 1, 5, group_asym_packing},
		{"misfit", stats(2, 1, 2048, 100, 100), false, 0, 5, group_misfit_task},
		// As many tasks as CPUs, 204800 <= 1800 x 117.
		{"full and busy", stats(2, 2, 2048, 1800, 1800), false, 0, 0, group_fully_busy},
		{"full but light", stats(2, 2, 2048, 1000, 1000), false, 0, 0, group_has_spare},
		{"fewer tasks than CPUs", stats(2, 1, 2048, 2048, 2048), false, 0, 0, group_has_spare},
	};
	for (auto &r : rows) {
		r.s.group_asym_packing = r.asym;
		r.s.group_misfit_task_load = r.misfit;
		EXPECT_EQ(group_classify(117, r.sgc_imbalance, &r.s), r.want) << r.what;
	}
}

TEST(lb_classify, capacity_margins)
{
	// 1078/1024 is the margin: equal products are not greater.
	EXPECT_FALSE(capacity_greater(1078, 1024));
	EXPECT_TRUE(capacity_greater(1079, 1024));
	// 117%: 875 x 117 = 102375 < 102400.
	EXPECT_TRUE(capacity_reduced(875, 1024, 117));
	EXPECT_FALSE(capacity_reduced(876, 1024, 117));
}

// A domain of single-CPU groups for the busiest-group order.
struct pick_fixture {
	sched_domain sd{};
	sched_group_capacity sgc[3]{};
	sched_group sg[3]{};
	lb_env env{};
	sd_lb_stats sds{};

	pick_fixture()
	{
		sd.imbalance_pct = 117;
		for (int i = 0; i < 3; i++) {
			sgc[i].capacity = sgc[i].min_capacity = sgc[i].max_capacity = 1024;
			sg[i].sgc = &sgc[i];
			sg[i].asym_prefer_cpu = i;
		}
		env.sd = &sd;
		env.idle = CPU_IDLE;
		sds.busiest_stat.group_type = group_has_spare;
		sds.busiest_stat.idle_cpus = 0xFFFFFFFFu;
	}

	// Offers group i with stats s; returns whether it became the busiest.
	bool offer(int i, sg_lb_stats s, unsigned long dst_capacity = 1024, bool local_spare = true)
	{
		bool won = update_sd_pick_busiest(&env, &sds, &sg[i], &s, sds.busiest, dst_capacity,
						  local_spare);
		if (won) {
			sds.busiest = &sg[i];
			sds.busiest_stat = s;
		}
		return won;
	}
};

sg_lb_stats typed(group_type t, unsigned int nr, unsigned long avg_load = 0, unsigned int idle = 0)
{
	sg_lb_stats s = stats(1, nr, 1024, 0, 0);
	s.group_type = t;
	s.avg_load = avg_load;
	s.idle_cpus = idle;
	return s;
}

TEST(lb_pick_busiest, type_then_tie_rules)
{
	{
		pick_fixture f;
		EXPECT_FALSE(f.offer(0, typed(group_has_spare, 0, 0, 1))) << "no fair task";
		EXPECT_TRUE(f.offer(0, typed(group_has_spare, 1))) << "placeholder beaten";
		EXPECT_TRUE(f.offer(1, typed(group_fully_busy, 1)));
		EXPECT_FALSE(f.offer(2, typed(group_has_spare, 5))) << "lower type loses";
	}
	{
		pick_fixture f;
		EXPECT_TRUE(f.offer(0, typed(group_overloaded, 3, 900)));
		EXPECT_FALSE(f.offer(1, typed(group_overloaded, 3, 900))) << "equal load keeps the first";
		EXPECT_TRUE(f.offer(2, typed(group_overloaded, 2, 901)));
	}
	{
		pick_fixture f;
		EXPECT_TRUE(f.offer(0, typed(group_imbalanced, 2)));
		EXPECT_FALSE(f.offer(1, typed(group_imbalanced, 9))) << "imbalanced keeps the first";
	}
	{
		pick_fixture f;
		EXPECT_TRUE(f.offer(0, typed(group_has_spare, 2, 0, 1)));
		EXPECT_FALSE(f.offer(1, typed(group_has_spare, 9, 0, 2))) << "more idle CPUs loses";
		EXPECT_FALSE(f.offer(1, typed(group_has_spare, 2, 0, 1))) << "same idle, same count";
		EXPECT_TRUE(f.offer(2, typed(group_has_spare, 3, 0, 1)));
	}
	{
		pick_fixture f;
		sg_lb_stats m = typed(group_misfit_task, 1);
		m.group_misfit_task_load = 300;
		// A misfit is only pulled by a bigger CPU whose group has room.
		EXPECT_FALSE(f.offer(0, m, 1024, true)) << "destination not bigger";
		EXPECT_FALSE(f.offer(0, m, 2048, false)) << "local group full";
		EXPECT_TRUE(f.offer(0, m, 2048, true));
		m.group_misfit_task_load = 300;
		EXPECT_TRUE(f.offer(1, m, 2048, true)) << "equal misfit goes to the later group";
	}
	{
		pick_fixture f;
		f.sd.flags = SD_ASYM_CPUCAPACITY;
		f.sgc[0].min_capacity = 1200;
		EXPECT_FALSE(f.offer(0, typed(group_fully_busy, 1), 1024)) << "bigger CPUs keep their work";
		EXPECT_TRUE(f.offer(1, typed(group_fully_busy, 1), 1024));
	}
}

// Domain statistics from a local and a busiest group.
struct decide_case {
	sched_domain sd{};
	sched_group busiest_sg{};
	lb_env env{};
	sd_lb_stats sds{};

	decide_case(int sd_flags, cpu_idle_type idle, sg_lb_stats local, sg_lb_stats busiest,
		    unsigned long extra_load = 0, unsigned long extra_cap = 0)
	{
		sd.flags = sd_flags;
		sd.imbalance_pct = 117;
		env.sd = &sd;
		env.idle = idle;
		sds.local_stat = local;
		sds.busiest_stat = busiest;
		sds.busiest = &busiest_sg;
		sds.total_load = local.group_load + busiest.group_load + extra_load;
		sds.total_capacity = local.group_capacity + busiest.group_capacity + extra_cap;
		sds.prefer_sibling = (sd_flags & SD_PREFER_SIBLING) != 0;
	}
	bool decide() { return find_busiest_group_decide(&env, &sds); }
};

sg_lb_stats loaded(group_type t, unsigned int weight, unsigned int nr, unsigned int idle,
		   unsigned long load, unsigned long cap)
{
	sg_lb_stats s = stats(weight, nr, cap, 0, 0);
	s.group_type = t;
	s.idle_cpus = idle;
	s.group_load = load;
	if (t == group_overloaded)
		s.avg_load = load * 1024 / cap;
	return s;
}

TEST(lb_decide, two_tasks_on_one_cpu_of_an_idle_pair)
{
	// Sharing the cache: move half the difference in tasks.
	decide_case c(SD_SHARE_PKG_RESOURCES, CPU_IDLE, loaded(group_has_spare, 1, 0, 1, 0, 1024),
		      loaded(group_overloaded, 1, 2, 0, 2048, 1024));
	ASSERT_TRUE(c.decide());
	EXPECT_EQ(c.env.migration_type, migrate_task);
	EXPECT_EQ(c.env.imbalance, 1);

	// Across caches: fill the local spare capacity instead.
	decide_case d(0, CPU_IDLE, loaded(group_has_spare, 1, 0, 1, 0, 1024),
		      loaded(group_overloaded, 1, 2, 0, 2048, 1024));
	ASSERT_TRUE(d.decide());
	EXPECT_EQ(d.env.migration_type, migrate_util);
	EXPECT_EQ(d.env.imbalance, 1024);
}

TEST(lb_decide, spare_groups_count_idle_cpus)
{
	// Four-CPU groups: 4 idle here, 1 there; prefer_sibling off.
	sg_lb_stats busiest = loaded(group_has_spare, 4, 5, 1, 0, 4096);
	busiest.sum_h_nr_running = 5;
	decide_case c(SD_SHARE_PKG_RESOURCES, CPU_IDLE, loaded(group_has_spare, 4, 0, 4, 0, 4096), busiest);
	ASSERT_TRUE(c.decide());
	EXPECT_EQ(c.env.migration_type, migrate_task);
	EXPECT_EQ(c.env.imbalance, (4 - 1) / 2);

	// With the sibling preference the task counts decide: (5 - 0) / 2.
	decide_case p(SD_SHARE_PKG_RESOURCES | SD_PREFER_SIBLING, CPU_IDLE,
		      loaded(group_has_spare, 4, 0, 4, 0, 4096), busiest);
	ASSERT_TRUE(p.decide());
	EXPECT_EQ(p.env.imbalance, 2);
}

TEST(lb_decide, balanced_cases)
{
	struct row {
		const char *what;
		cpu_idle_type idle;
		sg_lb_stats local, busiest;
	} rows[] = {
		{"local busier type", CPU_IDLE, loaded(group_overloaded, 1, 3, 0, 3000, 1024),
		 loaded(group_fully_busy, 1, 1, 0, 1000, 1024)},
		{"busy CPU and busiest not overloaded", CPU_NOT_IDLE, loaded(group_has_spare, 2, 0, 2, 0, 2048),
		 loaded(group_fully_busy, 2, 2, 0, 2000, 2048)},
		{"idle counts within one", CPU_IDLE, loaded(group_has_spare, 2, 1, 1, 500, 2048),
		 loaded(group_has_spare, 2, 2, 0, 1000, 2048)},
		{"busiest runs one task", CPU_IDLE, loaded(group_has_spare, 1, 0, 1, 0, 1024),
		 loaded(group_fully_busy, 1, 1, 0, 1000, 1024)},
		{"local overloaded and heavier", CPU_IDLE, loaded(group_overloaded, 1, 3, 0, 3000, 1024),
		 loaded(group_overloaded, 1, 3, 0, 2000, 1024)},
		// 100 x 2300 <= 117 x 2000.
		{"within imbalance_pct", CPU_IDLE, loaded(group_overloaded, 1, 3, 0, 2000, 1024),
		 loaded(group_overloaded, 1, 3, 0, 2300, 1024)},
	};
	for (auto &r : rows) {
		decide_case c(SD_SHARE_PKG_RESOURCES, r.idle, r.local, r.busiest);
		EXPECT_FALSE(c.decide()) << r.what;
		EXPECT_EQ(c.env.imbalance, 0) << r.what;
	}
	decide_case none(0, CPU_IDLE, loaded(group_has_spare, 1, 0, 1, 0, 1024),
			 loaded(group_overloaded, 1, 3, 0, 3000, 1024));
	none.sds.busiest = nullptr;
	EXPECT_FALSE(none.decide());
}

TEST(lb_decide, load_imbalance)
{
	// Both overloaded: local 2000, busiest 3000, domain 2500 (load units
	// per 1024 capacity): min(500 x 1024, 500 x 1024) / 1024.
	decide_case c(0, CPU_IDLE, loaded(group_overloaded, 1, 3, 0, 2000, 1024),
		      loaded(group_overloaded, 1, 3, 0, 3000, 1024));
	ASSERT_TRUE(c.decide());
	EXPECT_EQ(c.env.migration_type, migrate_load);
	EXPECT_EQ(c.env.imbalance, 500);

	// Local fully busy at 900 while a third, idle group of 2048 pulls the
	// domain average down to 2900 x 1024 / 4096 = 725: the local group is
	// above average, and only the busiest excess counts:
	// (2000 - 725) x 1024 / 1024.
	decide_case a(0, CPU_IDLE, loaded(group_fully_busy, 1, 1, 0, 900, 1024),
		      loaded(group_overloaded, 1, 3, 0, 2000, 1024), 0, 2048);
	ASSERT_TRUE(a.decide());
	EXPECT_EQ(a.env.migration_type, migrate_load);
	EXPECT_EQ(a.env.imbalance, 1275);

	// A fully busy local group as heavy as the busiest: nothing to pull.
	decide_case h(0, CPU_IDLE, loaded(group_fully_busy, 1, 1, 0, 2000, 1024),
		      loaded(group_overloaded, 1, 3, 0, 2000, 1024));
	EXPECT_FALSE(h.decide());
}

TEST(lb_decide, forced_types)
{
	sg_lb_stats misfit = loaded(group_misfit_task, 1, 1, 0, 100, 1024);
	decide_case m(0, CPU_NOT_IDLE, loaded(group_overloaded, 1, 3, 0, 3000, 1024), misfit);
	ASSERT_TRUE(m.decide()) << "misfit is pulled even by a busier local group";
	EXPECT_EQ(m.env.migration_type, migrate_misfit);
	EXPECT_EQ(m.env.imbalance, 1);

	sg_lb_stats packing = loaded(group_asym_packing, 2, 3, 0, 100, 2048);
	decide_case p(0, CPU_IDLE, loaded(group_has_spare, 2, 0, 2, 0, 2048), packing);
	ASSERT_TRUE(p.decide());
	EXPECT_EQ(p.env.migration_type, migrate_task);
	EXPECT_EQ(p.env.imbalance, 3);

	decide_case i(0, CPU_NOT_IDLE, loaded(group_has_spare, 2, 0, 2, 0, 2048),
		      loaded(group_imbalanced, 2, 2, 0, 100, 2048));
	ASSERT_TRUE(i.decide());
	EXPECT_EQ(i.env.migration_type, migrate_task);
	EXPECT_EQ(i.env.imbalance, 1);
}

TEST(lb_interval, busy_factor_rounding_and_backoff)
{
	struct row {
		unsigned int balance_ms;
		bool busy;
		unsigned long max;
		unsigned long want;
	} rows[] = {
		{4, false, 25, 1},   // (4 + 3) / 4
		{8, false, 25, 2},   // (8 + 3) / 4
		{4, true, 25, 15},   // 64 ms -> 16 jiffies, minus one
		{1, true, 25, 3},    // 16 ms -> 4, minus one
		{8, true, 25, 25},   // 128 ms -> 32 - 1, capped
		{8, true, 100, 31},  // a larger machine's cap
		{0, true, 25, 1},    // never below one jiffy
	};
	for (auto &r : rows) {
		sched_domain sd{};
		sd.balance_interval = r.balance_ms;
		sd.busy_factor = 16;
		EXPECT_EQ(get_sd_balance_interval(&sd, r.busy, r.max), r.want)
			<< r.balance_ms << (r.busy ? " busy" : " idle");
	}

	sched_domain sd{};
	sd.balance_interval = 4;
	sd.max_interval = 8;
	balance_interval_backoff(&sd, 0);
	EXPECT_EQ(sd.balance_interval, 8u);
	balance_interval_backoff(&sd, 0);
	EXPECT_EQ(sd.balance_interval, 8u) << "stops at max_interval";
	for (int i = 0; i < 10; i++)
		balance_interval_backoff(&sd, BAL_ALL_PINNED);
	EXPECT_EQ(sd.balance_interval, 512u) << "pinned tasks stretch it to 512 ms";
}

} // namespace
