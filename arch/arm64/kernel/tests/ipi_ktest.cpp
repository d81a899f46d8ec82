// Inter-processor interrupts: the interrupt listing's IPI lines, and an
// IPI counted on the CPU that took it.
#include <asm/smp.h>
#include <zorka/cpumask.h>
#include <zorka/ktest.h>
#include <zorka/preempt.h>
#include <zorka/seq_file.h>
#include <zorka/smp.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/timer.h>

using namespace zorka;

namespace {

// The next line of `s`, without its newline; advances `s`.
const char *next_line(char **s)
{
	char *line = *s;
	char *nl = strchr(line, '\n');
	if (!nl)
		return nullptr;
	*nl = '\0';
	*s = nl + 1;
	return line;
}

// Counts the columns of decimal numbers up to the name.
int count_columns(const char *p, const char **name)
{
	int n = 0;
	for (;;) {
		while (*p == ' ')
			p++;
		if (*p < '0' || *p > '9')
			break;
		while (*p >= '0' && *p <= '9')
			p++;
		n++;
	}
	*name = p;
	return n;
}

} // namespace

KTEST(ipi, listing_has_a_line_per_kind_and_a_column_per_cpu)
{
	static constexpr const char *names[] = {
		"Rescheduling interrupts", "Function call interrupts", "CPU stop interrupts",
		"CPU stop (for crash dump) interrupts", "Timer broadcast interrupts", "IRQ work interrupts",
		"CPU wake-up interrupts",
	};
	// Three-digit interrupt numbers: "IPI0:" with no blank; four: " IPI0: ".
	static constexpr int precs[] = {3, 4};
	for (int prec : precs) {
		static char buf[4096];
		seq_file m;
		seq_file_init(&m, buf, sizeof(buf) - 1);
		KT_EXPECT_EQ(arch_show_interrupts(&m, prec), 0);
		KT_EXPECT_FALSE(seq_has_overflowed(&m));
		buf[m.count] = '\0';
		char *s = buf;
		for (unsigned int i = 0; i < NR_IPI; i++) {
			const char *line = next_line(&s);
			KT_EXPECT_TRUE(line != nullptr);
			if (!line)
				return;
			char label[16];
			snprintf(label, sizeof(label), "%*s%u:%s", prec - 1, "IPI", i, prec >= 4 ? " " : "");
			KT_EXPECT_EQ(strncmp(line, label, strlen(label)), 0);
			const char *name;
			KT_EXPECT_EQ(count_columns(line + strlen(label), &name), (int)num_online_cpus());
			KT_EXPECT_STREQ(name, names[i]);
		}
		const char *err = next_line(&s);
		KT_EXPECT_TRUE(err != nullptr);
		if (!err)
			return;
		char label[16];
		snprintf(label, sizeof(label), "%*s: ", prec, "Err");
		KT_EXPECT_EQ(strncmp(err, label, strlen(label)), 0);
		KT_EXPECT_EQ(*s, '\0');
	}
}

KTEST(ipi, a_reschedule_ipi_is_counted_on_its_target)
{
	KT_EXPECT_GE(num_online_cpus(), 2u);
	unsigned int target = cpumask_last(cpu_online_mask);
	if (target == raw_smp_processor_id())
		target = cpumask_first(cpu_online_mask);
	unsigned int before = ipi_count(target, IPI_RESCHEDULE);
	smp_send_reschedule((int)target);
	for (int i = 0; i < 1000 && ipi_count(target, IPI_RESCHEDULE) == before; i++)
		msleep(1);
	KT_EXPECT_GT(ipi_count(target, IPI_RESCHEDULE), before);
}
