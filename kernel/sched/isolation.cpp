// Housekeeping and CPU isolation: the boot parameters that take CPUs out
// of kinds of background work, and the queries the placers make.
#include <zorka/bitmap.h>
#include <zorka/bug.h>
#include <zorka/cpu.h>
#include <zorka/ctype.h>
#include <zorka/init.h>
#include <zorka/jump_label.h>
#include <zorka/printk.h>
#include <zorka/sched/isolation.h>
#include <zorka/string.h>

namespace zorka {

namespace {

DEFINE_STATIC_KEY_FALSE(housekeeping_active);
constinit unsigned int housekeeping_kinds = 0;
constinit cpumask housekeeping_cpus = {};

bool restricted(unsigned int kinds)
{
	return static_branch_unlikely(&housekeeping_active) && (housekeeping_kinds & kinds);
}

// This build has no full tickless mode: the tick kind is refused (the
// kinds stay as they were, so a mask written above stays unused).
int housekeeping_setup(char *str, unsigned int kinds)
{
	cpumask non_housekeeping = {};
	if (bitmap_parselist(str, cpumask_bits(&non_housekeeping), NR_CPUS) < 0) {
		pr_warn("Housekeeping: nohz_full= or isolcpus= incorrect CPU range\n");
		return 0;
	}

	cpumask tmp;
	if (!housekeeping_kinds) {
		cpumask_andnot(&housekeeping_cpus, cpu_possible_mask, &non_housekeeping);
		cpumask_and(&tmp, cpu_present_mask, &housekeeping_cpus);
		if (cpumask_empty(&tmp)) {
			pr_warn("Housekeeping: must include one present CPU, using boot CPU:%d\n",
				smp_processor_id());
			cpumask_set_cpu(smp_processor_id(), &housekeeping_cpus);
		}
	} else {
		cpumask_andnot(&tmp, cpu_present_mask, &non_housekeeping);
		if (cpumask_empty(&tmp))
			cpumask_clear_cpu(smp_processor_id(), &non_housekeeping);
		cpumask_andnot(&tmp, cpu_possible_mask, &non_housekeeping);
		if (!cpumask_equal(&tmp, &housekeeping_cpus)) {
			pr_warn("Housekeeping: nohz_full= must match isolcpus=\n");
			return 0;
		}
	}

	if ((kinds & HK_FLAG_TICK) && !(housekeeping_kinds & HK_FLAG_TICK)) {
		pr_warn("Housekeeping: nohz unsupported. Build with CONFIG_NO_HZ_FULL\n");
		return 0;
	}
	housekeeping_kinds |= kinds;
	return 1;
}

} // namespace

const cpumask *housekeeping_cpumask(unsigned int kinds)
{
	return restricted(kinds) ? &housekeeping_cpus : cpu_possible_mask;
}

bool housekeeping_test_cpu(int cpu, unsigned int kinds)
{
	return restricted(kinds) ? cpumask_test_cpu(cpu, &housekeeping_cpus) : true;
}

int housekeeping_any_cpu(unsigned int kinds)
{
	if (restricted(kinds))
		return (int)cpumask_first_and(&housekeeping_cpus, cpu_online_mask);
	return (int)smp_processor_id();
}

bool housekeeping_enabled(unsigned int kinds)
{
	return housekeeping_kinds & kinds;
}

void housekeeping_init()
{
	if (!housekeeping_kinds)
		return;
	cpus_read_lock();
	static_branch_enable(&housekeeping_active);
	cpus_read_unlock();
	WARN_ON_ONCE(cpumask_empty(&housekeeping_cpus));
}

int housekeeping_nohz_full_setup(char *str)
{
	return housekeeping_setup(str, HK_FLAG_TICK | HK_FLAG_WQ | HK_FLAG_TIMER | HK_FLAG_RCU |
					       HK_FLAG_MISC | HK_FLAG_KTHREAD);
}

int housekeeping_isolcpus_setup(char *str)
{
	unsigned int kinds = 0;
	static constexpr struct {
		const char *prefix;
		unsigned int kind;
	} known[] = {
		{"nohz,", HK_FLAG_TICK},
		{"domain,", HK_FLAG_DOMAIN},
		{"managed_irq,", HK_FLAG_MANAGED_IRQ},
	};

	while (isalpha(*str)) {
		bool matched = false;
		for (auto &k : known) {
			size_t n = strlen(k.prefix);
			if (!strncmp(str, k.prefix, n)) {
				str += n;
				kinds |= k.kind;
				matched = true;
				break;
			}
		}
		if (matched)
			continue;

		// Skip an unknown word of letters and underscores; refuse anything else.
		bool illegal = false;
		char *par = str;
		size_t len = 0;
		while (*str && *str != ',') {
			if (!isalpha(*str) && *str != '_')
				illegal = true;
			str++;
			len++;
		}
		if (illegal) {
			pr_warn("isolcpus: Invalid flag %.*s\n", (int)len, par);
			return 0;
		}
		pr_info("isolcpus: Skipped unknown flag %.*s\n", (int)len, par);
		if (*str == ',')
			str++;
	}

	// Without a kind, isolation is from the scheduling domains.
	if (!kinds)
		kinds = HK_FLAG_DOMAIN;
	return housekeeping_setup(str, kinds);
}

void housekeeping_reset_for_test()
{
	housekeeping_kinds = 0;
	housekeeping_cpus = {};
	static_branch_disable(&housekeeping_active);
}

__setup("nohz_full=", housekeeping_nohz_full_setup);
__setup("isolcpus=", housekeeping_isolcpus_setup);

} // namespace zorka
