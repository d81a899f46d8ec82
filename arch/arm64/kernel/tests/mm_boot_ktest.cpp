// The boot CPU's per-CPU state, the memory map and the boot benchmark's
// counter, as the boot left them.
#include <asm/memory.h>
#include <asm/setup.h>
#include <asm/sysreg.h>
#include <zorka/cpumask.h>
#include <zorka/ktest.h>
#include <zorka/memblock.h>
#include <zorka/mmzone.h>
#include <zorka/percpu-defs.h>
#include <zorka/percpu_embed.h>
#include <zorka/printk.h>
#include <zorka/sparse.h>

extern "C" char _text[];

namespace zorka {

KTEST(mm_boot, per_cpu_units_are_distinct_copies)
{
	unsigned int cpu;
	KT_EXPECT_EQ(__my_cpu_offset(), per_cpu_offset(0));
	KT_EXPECT_EQ(this_cpu_read(cpu_number), 0);
	for_each_possible_cpu(cpu) {
		KT_EXPECT_EQ(per_cpu(cpu_number, cpu), (int)cpu);
		// Each CPU's copy lies in its own unit of the first chunk.
		unsigned long va = (unsigned long)per_cpu_ptr(&cpu_number, cpu);
		unsigned long unit = (unsigned long)pcpu_base_addr + pcpu_unit_offsets[cpu];
		KT_EXPECT_GE(va, unit);
		KT_EXPECT_LT(va, unit + (unsigned long)pcpu_unit_size);
	}
	KT_EXPECT_EQ(nr_cpu_ids, cpumask_last(cpu_possible_mask) + 1);
}

KTEST(mm_boot, memory_map_describes_ram)
{
	unsigned long first = memblock_start_of_DRAM() >> 12;
	unsigned long last = (memblock_end_of_DRAM() >> 12) - 1;
	unsigned long kernel = __pa_symbol(_text) >> 12;
	const unsigned long pfns[] = {first, kernel, last};
	for (unsigned long pfn : pfns) {
		KT_EXPECT_TRUE(pfn_valid(pfn));
		page *p = pfn_to_page(pfn);
		zone *z = page_zone(p);
		KT_EXPECT_GE(pfn, z->zone_start_pfn);
		KT_EXPECT_LT(pfn, zone_end_pfn(z));
		KT_EXPECT_EQ(page_to_pfn(p), pfn);
	}
	KT_EXPECT_FALSE(pfn_valid(last + PAGES_PER_SECTION));
}

// Also the benchmark's read-out (bench/boot_bench.py).
KTEST(mm_boot, boot_instruction_counter_ran)
{
	u64 pmuver = (read_sysreg(id_aa64dfr0_el1) >> 8) & 0xf;
	if (pmuver == 0 || pmuver == 0xf)
		return;
	KT_EXPECT_GT(boot_instructions_at_cmdline, 0ULL);
	pr_info("# instructions from entry to \"Kernel command line\": %llu\n",
		(unsigned long long)boot_instructions_at_cmdline);
}

} // namespace zorka
