// The per-CPU allocator on the machine: enough areas to overflow the first
// chunk into chunks in the vmalloc range, each CPU's copy written and read
// back, and the populated-page accounting consistent after freeing.
#include <zorka/cpumask.h>
#include <zorka/ktest.h>
#include <zorka/percpu.h>
#include <zorka/percpu_embed.h>
#include <zorka/vmalloc.h>
#include <zorka/workqueue.h>

using namespace zorka;

namespace {

constexpr int NR = 96;
constexpr size_t SIZE = 1024;

u64 pattern(int i, unsigned int cpu, size_t w) { return ((u64)i << 40) | ((u64)cpu << 24) | w; }

} // namespace

KTEST(percpu_alloc, areas_beyond_the_first_chunk_are_per_cpu)
{
	u64 *areas[NR] = {};
	int in_vmalloc = 0;
	unsigned long pages_before = pcpu_nr_pages();
	// 96 KiB per CPU: more than the first chunk's dynamic space.
	for (int i = 0; i < NR; i++) {
		areas[i] = (u64 *)__alloc_percpu(SIZE, i % 3 ? 8 : 256);
		KT_EXPECT_TRUE(areas[i] != nullptr);
		if (!areas[i])
			continue;
		if (i % 3 == 0)
			KT_EXPECT_EQ((unsigned long)areas[i] % 256, 0UL);
		u64 *mine = this_cpu_ptr(areas[i]);
		if (is_vmalloc_addr(mine) && (char *)mine - (char *)pcpu_base_addr >= (long)pcpu_nr_units * pcpu_unit_size)
			in_vmalloc++;
		unsigned int cpu;
		for_each_possible_cpu(cpu) {
			u64 *copy = per_cpu_ptr(areas[i], cpu);
			for (size_t w = 0; w < SIZE / 8; w++) {
				if (copy[w]) {
					KT_FAIL("area %d not zeroed on cpu %u", i, cpu);
					break;
				}
				copy[w] = pattern(i, cpu, w);
			}
		}
		// Written through this CPU's own address.
		this_cpu_write(*areas[i], pattern(i, raw_smp_processor_id(), 0));
	}
	KT_EXPECT_GT(in_vmalloc, 0);
	KT_EXPECT_GT(pcpu_nr_pages(), pages_before);
	for (int i = 0; i < NR; i++) {
		if (!areas[i])
			continue;
		KT_EXPECT_EQ(this_cpu_read(*areas[i]), pattern(i, raw_smp_processor_id(), 0));
		unsigned int cpu;
		for_each_possible_cpu(cpu) {
			u64 *copy = per_cpu_ptr(areas[i], cpu);
			for (size_t w = 0; w < SIZE / 8; w++)
				if (copy[w] != pattern(i, cpu, w)) {
					KT_FAIL("area %d word %zu on cpu %u: %llx", i, w, cpu,
						(unsigned long long)copy[w]);
					break;
				}
		}
	}
	// Freed in an interleaved order; the space is found again.
	for (int i = 0; i < NR; i += 2)
		free_percpu(areas[i]);
	for (int i = 1; i < NR; i += 2)
		free_percpu(areas[i]);
	KT_EXPECT_EQ(per_cpu_ptr_to_phys(this_cpu_ptr(areas[0])) & 0xfff,
		     (unsigned long)this_cpu_ptr(areas[0]) & 0xfff);
	void *again = __alloc_percpu(SIZE, 8);
	KT_EXPECT_TRUE(again != nullptr);
	free_percpu(again);
	// Wholly free chunks beyond one are destroyed (by the balance work);
	// at most one spare chunk's pages stay populated.
	flush_scheduled_work();
	KT_EXPECT_LE(pcpu_nr_pages(), pages_before + (unsigned long)pcpu_unit_pages * pcpu_nr_units);
}

KTEST(percpu_alloc, balance_work_keeps_atomic_requests_supplied)
{
	// GFP_NOWAIT never creates a chunk or populates pages itself; the
	// balance work, queued when fewer than 2 empty populated pages are
	// left, does. With it, atomic requests go on well past the first
	// chunk's 28 KiB once it has run.
	static void *held[128];
	int n = 0;
	for (int i = 0; i < 128; i++) {
		held[n] = __alloc_percpu_gfp(2048, 4, GFP_NOWAIT);
		if (!held[n]) {
			flush_scheduled_work();
			held[n] = __alloc_percpu_gfp(2048, 4, GFP_NOWAIT);
		}
		if (!held[n]) {
			KT_FAIL("atomic request %d failed", i);
			break;
		}
		n++;
	}
	for (int i = 0; i < n; i++)
		free_percpu(held[i]);
}
