// Cross-CPU function calls with host threads as CPUs: the IPI is a stand-in
// that records which CPUs it would interrupt, and a test "delivers" it by
// running the call-queue interrupt on a thread that is that CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host_test.h"

#include <asm/irqflags.h>
#include <asm/smp.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/irq_work.h>
#include <zorka/percpu-defs.h>
#include <zorka/preempt.h>
#include <zorka/smp.h>

using namespace zorka;

namespace zorka {
DECLARE_PER_CPU(llist_head, call_single_queue);
}

namespace {

constexpr unsigned int CPUS = 4;

// ---- the IPI stand-in: every send, as the list of CPUs it interrupts ----

struct ipi_send {
	bool mask; // one interrupt to a mask (else to a single CPU)
	std::vector<int> cpus;
	bool operator==(const ipi_send &o) const { return mask == o.mask && cpus == o.cpus; }
};

std::mutex ipi_lock;
std::condition_variable ipi_cv;
std::vector<ipi_send> ipis;

void record_ipi(ipi_send s)
{
	std::lock_guard<std::mutex> g(ipi_lock);
	ipis.push_back(std::move(s));
	ipi_cv.notify_all();
}

std::vector<ipi_send> sent()
{
	std::lock_guard<std::mutex> g(ipi_lock);
	return ipis;
}

void wait_for_ipis(size_t n)
{
	std::unique_lock<std::mutex> g(ipi_lock);
	ipi_cv.wait(g, [n] { return ipis.size() >= n; });
}

// ---- what the functions record ----

std::mutex run_lock;
std::vector<std::string> runs; // "name@cpu", in the order they ran

void note(const std::string &what)
{
	std::lock_guard<std::mutex> g(run_lock);
	runs.push_back(what + "@" + std::to_string(raw_smp_processor_id()) + (irqs_disabled() ? "" : "+irqs"));
}

std::vector<std::string> ran()
{
	std::lock_guard<std::mutex> g(run_lock);
	return runs;
}

void named(void *info) { note((const char *)info); }

std::vector<llist_node *> ttwu_handed;

size_t queue_length(unsigned int cpu)
{
	size_t n = 0;
	for (llist_node *p = __atomic_load_n(&per_cpu_ptr(&call_single_queue, cpu)->first, __ATOMIC_ACQUIRE);
	     p; p = p->next)
		n++;
	return n;
}

// Runs `op` on a thread that is CPU `cpu`; returns at once.
template <typename F>
std::thread on_cpu(unsigned int cpu, F op)
{
	return std::thread([cpu, op] {
		host_cpu_id = cpu;
		op();
	});
}

// Takes CPU `cpu`'s call interrupt, as the architecture does: interrupts off.
void deliver(unsigned int cpu)
{
	on_cpu(cpu, [] {
		local_irq_disable();
		generic_smp_call_function_single_interrupt();
		local_irq_enable();
	}).join();
}

cpumask mask_of(std::initializer_list<unsigned int> cpus)
{
	cpumask m = {};
	for (unsigned int c : cpus)
		cpumask_set_cpu(c, &m);
	return m;
}

class smp_call : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool once = [] {
			zorka_test::setup_host_per_cpu_areas();
			for (unsigned int c = 0; c < CPUS; c++)
				set_cpu_possible(c, true);
			call_function_init();
			return true;
		}();
		(void)once;
		for (unsigned int c = 0; c < CPUS; c++)
			set_cpu_online(c, true);
		host_cpu_id = 0;
		ipis.clear();
		runs.clear();
		ttwu_handed.clear();
	}
	void TearDown() override
	{
		for (unsigned int c = 0; c < CPUS; c++)
			EXPECT_EQ(queue_length(c), 0u) << "CPU " << c << " left with queued work";
		host_cpu_id = 0;
	}
};

} // namespace

// The platform under the call queues: interrupts and the scheduler's
// wake-up hand-over.
namespace zorka {
void arch_send_call_function_single_ipi(int cpu) { record_ipi({false, {cpu}}); }
void arch_send_call_function_ipi_mask(const cpumask *mask)
{
	ipi_send s{true, {}};
	int c;
	for_each_cpu(c, mask)
		s.cpus.push_back(c);
	record_ipi(s);
}
void arch_irq_work_raise() {}
bool arch_irq_work_has_interrupt() { return true; }
void sched_ttwu_pending(void *arg)
{
	note("ttwu");
	for (auto *n = (llist_node *)arg; n; n = n->next)
		ttwu_handed.push_back(n);
}
} // namespace zorka

TEST_F(smp_call, queued_calls_share_one_interrupt_and_synchronous_ones_run_first)
{
	call_single_data_t async_csd = CSD_INIT(named, (void *)"async");
	irq_work work = IRQ_WORK_INIT([](irq_work *) { note("irq_work"); });
	__call_single_node wakeup = {};
	wakeup.u_flags = CSD_TYPE_TTWU;

	// Arrival order: async, irq_work, wake-up, then a waiting call.
	ASSERT_EQ(smp_call_function_single_async(1, &async_csd), 0);
	ASSERT_TRUE(irq_work_queue_on(&work, 1));
	__smp_call_single_queue(1, &wakeup.llist);
	std::atomic<int> sync_ret{1};
	std::thread caller = on_cpu(2, [&] { sync_ret = smp_call_function_single(1, named, (void *)"sync", 1); });
	while (queue_length(1) != 4)
		std::this_thread::yield();

	EXPECT_EQ(sent(), (std::vector<ipi_send>{{false, {1}}}));
	EXPECT_TRUE(ran().empty());

	deliver(1);
	caller.join();
	EXPECT_EQ(sync_ret, 0);
	EXPECT_EQ(ran(), (std::vector<std::string>{"sync@1", "async@1", "irq_work@1", "ttwu@1"}));
	EXPECT_EQ(ttwu_handed, (std::vector<llist_node *>{&wakeup.llist}));
	EXPECT_EQ(async_csd.node.u_flags, 0u);
	EXPECT_FALSE(irq_work_is_busy(&work));
	EXPECT_EQ(sent().size(), 1u);
}

TEST_F(smp_call, async_record_in_use_is_refused_until_its_function_starts)
{
	struct requeue {
		call_single_data_t csd;
		int runs = 0;
		int requeue_ret = 1;
	} r;
	r.csd = CSD_INIT(
		[](void *info) {
			auto *self = (requeue *)info;
			// The record is free again once its function runs.
			if (++self->runs == 1)
				self->requeue_ret = smp_call_function_single_async(2, &self->csd);
		},
		&r);

	ASSERT_EQ(smp_call_function_single_async(1, &r.csd), 0);
	EXPECT_EQ(smp_call_function_single_async(1, &r.csd), -EBUSY);
	EXPECT_EQ(smp_call_function_single_async(3, &r.csd), -EBUSY);
	EXPECT_EQ(queue_length(1), 1u);
	EXPECT_EQ(queue_length(3), 0u);
	EXPECT_EQ(sent(), (std::vector<ipi_send>{{false, {1}}}));

	deliver(1);
	EXPECT_EQ(r.runs, 1);
	EXPECT_EQ(r.requeue_ret, 0);
	EXPECT_EQ(queue_length(2), 1u);
	deliver(2);
	EXPECT_EQ(r.runs, 2);
	EXPECT_EQ(r.csd.node.u_flags, 0u);
}

namespace {

bool refuse_all(int, void *) { return false; }
bool only_cpu2(int cpu, void *) { return cpu == 2; }

struct many_case {
	const char *name;
	bool run_local; // on_each_cpu_cond_mask, else smp_call_function_many
	bool cpu3_offline;
	std::vector<unsigned int> mask;
	smp_cond_func_t cond;
	std::vector<ipi_send> ipis;
	std::vector<std::string> runs; // sorted
};

} // namespace

TEST_F(smp_call, many_cpu_calls_interrupt_each_target_once_and_wait)
{
	const many_case cases[] = {
		{"three targets: one mask interrupt", false, false, {0, 1, 2, 3}, nullptr,
		 {{true, {1, 2, 3}}}, {"f@1", "f@2", "f@3"}},
		{"one target: a single interrupt", false, false, {0, 2}, nullptr, {{false, {2}}}, {"f@2"}},
		{"offline target left out", false, true, {1, 3}, nullptr, {{false, {1}}}, {"f@1"}},
		{"only the caller: nothing", false, false, {0}, nullptr, {}, {}},
		{"only the caller, run locally", true, false, {0}, nullptr, {}, {"f@0"}},
		{"condition refuses all", true, false, {0, 1, 2, 3}, refuse_all, {}, {}},
		{"condition picks one", true, false, {0, 1, 2, 3}, only_cpu2, {{false, {2}}}, {"f@2"}},
	};
	for (const many_case &c : cases) {
		SCOPED_TRACE(c.name);
		ipis.clear();
		runs.clear();
		set_cpu_online(3, !c.cpu3_offline);
		cpumask mask = {};
		for (unsigned int cpu : c.mask)
			cpumask_set_cpu(cpu, &mask);

		std::atomic<bool> returned{false};
		std::vector<std::string> seen_on_return;
		std::thread caller = on_cpu(0, [&] {
			if (c.run_local) {
				on_each_cpu_cond_mask(c.cond, named, (void *)"f", true, &mask);
			} else {
				preempt_disable();
				smp_call_function_many(&mask, named, (void *)"f", true);
				preempt_enable();
			}
			seen_on_return = ran();
			returned = true;
		});
		wait_for_ipis(c.ipis.size());
		std::vector<ipi_send> got = sent();
		EXPECT_EQ(got, c.ipis);
		for (const ipi_send &s : got)
			for (int cpu : s.cpus)
				deliver((unsigned int)cpu);
		caller.join();

		// A waiting caller returns only after every function has run.
		std::sort(seen_on_return.begin(), seen_on_return.end());
		EXPECT_EQ(seen_on_return, c.runs);
		EXPECT_EQ(sent(), c.ipis);
	}
}

TEST_F(smp_call, offline_or_out_of_range_target_gives_enxio)
{
	set_cpu_online(3, false);
	for (int cpu : {3, 5, 32, -1}) {
		SCOPED_TRACE(cpu);
		EXPECT_EQ(smp_call_function_single(cpu, named, (void *)"f", 1), -ENXIO);
		EXPECT_EQ(smp_call_function_single(cpu, named, (void *)"f", 0), -ENXIO);
		call_single_data_t csd = CSD_INIT(named, (void *)"f");
		EXPECT_EQ(smp_call_function_single_async(cpu, &csd), -ENXIO);
		EXPECT_EQ(csd.node.u_flags, 0u); // free for the next use
	}
	cpumask offline = mask_of({3, 5});
	EXPECT_EQ(smp_call_function_any(&offline, named, (void *)"f", 1), -ENXIO);
	EXPECT_TRUE(sent().empty());
	EXPECT_TRUE(ran().empty());

	// The non-waiting single record was unlocked: it serves the next call.
	EXPECT_EQ(smp_call_function_single(1, named, (void *)"g", 0), 0);
	deliver(1);
	// smp_call_function_any prefers the caller, else the lowest online CPU.
	cpumask with_self = mask_of({0, 2});
	EXPECT_EQ(smp_call_function_any(&with_self, named, (void *)"self", 0), 0);
	cpumask others = mask_of({3, 2, 1});
	EXPECT_EQ(smp_call_function_any(&others, named, (void *)"low", 0), 0);
	deliver(1);
	EXPECT_EQ(ran(), (std::vector<std::string>{"g@1", "self@0", "low@1"}));
}

TEST_F(smp_call, offline_cpu_warns_once_per_boot_and_still_runs_its_entries)
{
	// The dying step drains an offline CPU's queue without a warning.
	call_single_data_t late = CSD_INIT(named, (void *)"late");
	ASSERT_EQ(smp_call_function_single_async(2, &late), 0);
	set_cpu_online(2, false);
	zorka_test::klog_clear();
	on_cpu(2, [] {
		local_irq_disable();
		smpcfd_dying_cpu(2);
		local_irq_enable();
	}).join();
	EXPECT_EQ(ran(), (std::vector<std::string>{"late@2"}));
	EXPECT_EQ(zorka_test::klog().find("offline"), std::string::npos);

	// Work that reaches an offline CPU through its interrupt.
	call_single_data_t a = CSD_INIT(named, (void *)"a");
	__call_single_node wakeup = {};
	wakeup.u_flags = CSD_TYPE_TTWU;
	call_single_data_t odd = CSD_INIT(named, (void *)"odd");
	ASSERT_EQ(smp_call_function_single_async(3, &a), 0);
	__smp_call_single_queue(3, &wakeup.llist);
	odd.node.u_flags = 0x50 | CSD_FLAG_LOCK; // a type nobody owns: dropped
	__smp_call_single_queue(3, &odd.node.llist);
	set_cpu_online(3, false);

	runs.clear();
	{
		zorka_test::expect_warnings w;
		deliver(3);
		EXPECT_EQ(w.count(), 1);
	}
	const std::string log = zorka_test::klog();
	EXPECT_NE(log.find("IPI on offline CPU 3"), std::string::npos) << log;
	EXPECT_TRUE(std::regex_search(log, std::regex("smp: IPI callback \\S+ sent to offline CPU\n"))) << log;
	EXPECT_NE(log.find("smp: IPI task-wakeup sent to offline CPU\n"), std::string::npos) << log;
	EXPECT_NE(log.find("smp: IPI callback, unknown type 80, sent to offline CPU\n"), std::string::npos) << log;
	EXPECT_EQ(ran(), (std::vector<std::string>{"a@3", "ttwu@3"}));
	EXPECT_EQ(ttwu_handed, (std::vector<llist_node *>{&wakeup.llist}));

	// Once per boot: the next offline delivery is silent, and still runs.
	zorka_test::klog_clear();
	runs.clear();
	set_cpu_online(3, true);
	ASSERT_EQ(smp_call_function_single_async(3, &a), 0);
	set_cpu_online(3, false);
	deliver(3);
	EXPECT_EQ(zorka_test::klog().find("offline"), std::string::npos);
	EXPECT_EQ(ran(), (std::vector<std::string>{"a@3"}));
}
