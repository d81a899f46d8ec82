// Boot-time memory layout on synthetic memory maps: sections and the
// memory map's validity, zone spans, holes and the Movable zone, and the
// per-CPU first chunk's unit sizes.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/cpumask.h>
#include <zorka/err.h>
#include <zorka/memblock.h>
#include <zorka/mm_init.h>
#include <zorka/mmzone.h>
#include <zorka/panic.h>
#include <zorka/percpu_embed.h>
#include <zorka/sparse.h>
#include <zorka/string.h>

using namespace zorka;

// The memory map needs no page tables on the host: the test's buffer
// stands for the whole virtual window.
int zorka::vmemmap_populate(unsigned long start, unsigned long end, int node)
{
	return 0;
}

// Boot set-up panics only when boot memory runs out: never here.
void zorka::panic(const char *fmt, ...)
{
	ADD_FAILURE() << "panic: " << fmt;
	abort();
}

namespace {

constexpr unsigned long MiB = 1UL << 20, GiB = 1UL << 30;

// Host memory standing for [base, base + size) of RAM, and a memory map
// window for the same pfns.
struct synthetic_machine {
	static inline u8 *ram;
	static inline phys_addr_t ram_base;
	size_t ram_size = 0, map_size = 0;
	void *map = nullptr;

	explicit synthetic_machine(const std::vector<std::pair<phys_addr_t, phys_addr_t>> &ranges)
	{
		memblock_host_reset();
		mm_init_reset();
		mem_section_roots = nullptr;
		__highest_present_section_nr = 0;
		phys_addr_t lo = ~0UL, hi = 0;
		for (auto [b, s] : ranges) {
			EXPECT_EQ(memblock_add(b, s), 0);
			lo = std::min(lo, b), hi = std::max(hi, b + s);
		}
		lo &= ~((128 * MiB) - 1);
		hi = (hi + 128 * MiB - 1) & ~((128 * MiB) - 1);
		ram_base = lo;
		ram_size = hi - lo;
		ram = (u8 *)mmap(nullptr, ram_size, PROT_READ | PROT_WRITE,
				 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		memblock_test_phys_to_virt = [](phys_addr_t pa) -> void * { return ram + (pa - ram_base); };
		map_size = ((hi - lo) >> 12) * sizeof(page);
		map = mmap(nullptr, map_size, PROT_READ | PROT_WRITE,
			   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		vmemmap = (page *)((unsigned long)map - (lo >> 12) * sizeof(page));
		zorka_test::klog_clear();
	}
	~synthetic_machine()
	{
		munmap(ram, ram_size);
		munmap(map, map_size);
		memblock_host_reset();
		mem_section_roots = nullptr;
	}

	void boot(unsigned long dma32_end_pfn, unsigned long normal_end_pfn)
	{
		sparse_init();
		unsigned long max_zone_pfn[MAX_NR_ZONES] = {dma32_end_pfn, normal_end_pfn, 0};
		free_area_init(max_zone_pfn);
		build_all_zonelists(nullptr);
	}
};

zone *Z(unsigned t) { return &contig_page_data.node_zones[t]; }

TEST(sparse, boot_range_makes_sections_present_and_early)
{
	synthetic_machine m({{1 * GiB, 130 * MiB}});
	sparse_init();
	unsigned long start = (1 * GiB) >> 12, end = (1 * GiB + 130 * MiB) >> 12;
	subsection_map_init(start, end - start);

	for (unsigned long nr : {8UL, 9UL}) {
		mem_section *ms = __nr_to_section(nr);
		ASSERT_NE(ms, nullptr);
		EXPECT_TRUE(present_section(ms) && valid_section(ms) && early_section(ms) && online_section(ms));
		// The encoded map gives back each pfn's own descriptor.
		unsigned long pfn = section_nr_to_pfn(nr) + 77;
		EXPECT_EQ(__section_mem_map_addr(ms) + pfn, pfn_to_page(pfn));
	}
	EXPECT_FALSE(present_section(__nr_to_section(7)));
	EXPECT_FALSE(present_section(__nr_to_section(10)));
	EXPECT_EQ(__nr_to_section(8)->usage->subsection_map[0], ~0UL);
	EXPECT_EQ(__nr_to_section(9)->usage->subsection_map[0], 1UL);
	// An early section is valid over its whole span.
	EXPECT_TRUE(pfn_valid(section_nr_to_pfn(10) - 1));
	EXPECT_FALSE(pfn_valid(section_nr_to_pfn(10)));
	EXPECT_FALSE(pfn_valid(section_nr_to_pfn(8) - 1));
	EXPECT_FALSE(pfn_valid(1UL << 36));
}

TEST(sparse, pageblock_types_live_in_the_usage_record)
{
	synthetic_machine m({{1 * GiB, 256 * MiB}});
	sparse_init();
	unsigned long base = (1 * GiB) >> 12;
	// Blocks 0 and 16 of a section share word 0 and 1 at the same offset.
	set_pfnblock_flags_mask(nullptr, MIGRATE_RECLAIMABLE, base + 3 * 1024, 7);
	set_pfnblock_flags_mask(nullptr, MIGRATE_ISOLATE, base + 16 * 1024 + 5, 7);
	mem_section_usage *u = __nr_to_section(8)->usage;
	EXPECT_EQ(u->pageblock_flags[0], (unsigned long)MIGRATE_RECLAIMABLE << 12);
	EXPECT_EQ(u->pageblock_flags[1], (unsigned long)MIGRATE_ISOLATE);
	EXPECT_EQ(get_pfnblock_flags_mask(nullptr, base + 3 * 1024 + 1023, 7), (unsigned long)MIGRATE_RECLAIMABLE);
	EXPECT_EQ(get_pfnblock_flags_mask(nullptr, base + 4 * 1024, 7), 0UL);
}

struct zone_case {
	const char *name;
	std::vector<std::pair<phys_addr_t, phys_addr_t>> ranges;
	const char *param;	// kernelcore=/movablecore= value, or null
	bool movable_core;
	unsigned long present[3], spanned[3], start[3];
	const char *log;	// a line the boot must print
};

class zones : public ::testing::TestWithParam<zone_case> {};

TEST_P(zones, spans_holes_and_movable)
{
	const zone_case &c = GetParam();
	synthetic_machine mm(c.ranges);
	if (c.param) {
		std::string v = c.param;
		ASSERT_EQ(c.movable_core ? cmdline_parse_movablecore(v.data())
					 : cmdline_parse_kernelcore(v.data()), 0);
	}
	phys_addr_t end = 0;
	for (auto [b, s] : c.ranges)
		end = std::max(end, b + s);
	mm.boot(std::min(end, 4 * GiB) >> 12, end >> 12);

	for (unsigned t = 0; t < MAX_NR_ZONES; t++) {
		EXPECT_EQ(Z(t)->present_pages, c.present[t]) << zone_names[t];
		EXPECT_EQ(Z(t)->spanned_pages, c.spanned[t]) << zone_names[t];
		EXPECT_EQ(Z(t)->zone_start_pfn, c.start[t]) << zone_names[t];
	}
	// Zonelist: populated zones from the highest down, then the end.
	int n = 0;
	for (zoneref *z = contig_page_data.node_zonelists[0]._zonerefs; z->zone; z++, n++) {
		EXPECT_TRUE(populated_zone(z->zone));
		if (n)
			EXPECT_LT(z->zone_idx, z[-1].zone_idx);
	}
	EXPECT_EQ(n, (c.present[0] > 0) + (c.present[1] > 0) + (c.present[2] > 0));
	EXPECT_NE(zorka_test::klog().find(c.log), std::string::npos) << zorka_test::klog();

	// Every present pfn has a descriptor of its zone; hole pages are reserved.
	for (unsigned t = 0; t < MAX_NR_ZONES; t++) {
		if (!Z(t)->spanned_pages)
			continue;
		unsigned long pfn = Z(t)->zone_start_pfn;
		page *p = pfn_to_page(pfn);
		EXPECT_EQ(page_zonenum(p), t);
		EXPECT_EQ(atomic_read(&p->_refcount), 1);
		EXPECT_EQ(atomic_read(&p->_mapcount), -1);
		EXPECT_EQ(get_pfnblock_flags_mask(p, pfn, 7), (unsigned long)MIGRATE_MOVABLE);
	}
}

constexpr unsigned long G_PAGES = GiB >> 12;

INSTANTIATE_TEST_SUITE_P(layouts, zones, ::testing::Values(
	zone_case{"below_4g", {{1 * GiB, 2 * GiB}}, nullptr, false,
		  {2 * G_PAGES, 0, 0}, {2 * G_PAGES, 0, 0}, {G_PAGES, 0, 0},
		  "  Normal   empty\n"},
	zone_case{"only_above_4g", {{5 * GiB, 256 * MiB}}, nullptr, false,
		  {0, 65536, 0}, {0, 65536, 0}, {0, 5 * G_PAGES, 0}, "  DMA32    empty\n"},
	// A 64 MiB hole inside a present section: absent pages, and reserved
	// descriptors for it (a hole of whole sections has no descriptors).
	zone_case{"hole", {{1 * GiB, 1 * GiB}, {2 * GiB + 64 * MiB, 3 * GiB - 64 * MiB}}, nullptr, false,
		  {3 * G_PAGES - 16384, G_PAGES, 0}, {3 * G_PAGES, G_PAGES, 0}, {G_PAGES, 4 * G_PAGES, 0},
		  "On node 0, zone DMA32: 16384 pages in unavailable ranges\n"},
	zone_case{"movablecore_1g", {{1 * GiB, 4 * GiB}}, "1G", true,
		  {3 * G_PAGES, 0, G_PAGES}, {3 * G_PAGES, 0, G_PAGES}, {G_PAGES, 0, 4 * G_PAGES},
		  "  Node 0: 0x0000000100000000\n"},
	// Half of 1.5 GiB below 4 GiB: Movable starts 768 MiB in, inside DMA32.
	zone_case{"kernelcore_half", {{1 * GiB, 1536 * MiB}}, "50%", false,
		  {196608, 0, 196608}, {196608, 0, 196608}, {G_PAGES, 0, G_PAGES + 196608},
		  "  Node 0: 0x0000000070000000\n"}),
	[](const auto &info) { return std::string(info.param.name); });

TEST(zones_param, kernelcore_over_100_percent_warns_and_leaves_no_movable)
{
	synthetic_machine m({{1 * GiB, 1 * GiB}});
	std::string v = "150%";
	{
		zorka_test::expect_warnings w;
		ASSERT_EQ(cmdline_parse_kernelcore(v.data()), 0);
		EXPECT_EQ(w.count(), 1);
	}
	m.boot((2 * GiB) >> 12, (2 * GiB) >> 12);
	EXPECT_EQ(Z(ZONE_MOVABLE)->spanned_pages, 0UL);
	EXPECT_EQ(zone_movable_pfn[0], 0UL);
}

// ---- per-CPU first chunk ----

struct percpu_fixture : ::testing::Test {
	synthetic_machine *m;
	alignas(4096) static inline char static_area[81472 + 4096];
	cpumask saved;
	void SetUp() override
	{
		m = new synthetic_machine({{1 * GiB, 64 * MiB}});
		saved = __cpu_possible_mask;
	}
	void TearDown() override
	{
		__cpu_possible_mask = saved;
		delete m;
	}
	void possible(unsigned n)
	{
		cpumask_clear(&__cpu_possible_mask);
		for (unsigned c = 0; c < n; c++)
			set_cpu_possible(c, true);
	}
};

TEST_F(percpu_fixture, eight_cpus_get_29_page_units)
{
	possible(8);
	pcpu_static_start = static_area;
	pcpu_static_size = 81472;
	pcpu_alloc_info *ai = pcpu_build_alloc_info(8192, 28672, 4096, nullptr);
	ASSERT_FALSE(IS_ERR(ai));
	EXPECT_EQ(ai->unit_size, 118784UL);
	EXPECT_EQ(ai->dyn_size, 29120UL);
	EXPECT_EQ(ai->alloc_size, 118784UL);
	ASSERT_EQ(ai->nr_groups, 1);
	ASSERT_EQ(ai->groups[0].nr_units, 8);
	for (int u = 0; u < 8; u++)
		EXPECT_EQ(ai->groups[0].cpu_map[u], (unsigned)u);

	zorka_test::klog_clear();
	pcpu_dump_alloc_info("", ai);
	EXPECT_EQ(zorka_test::klog(), "pcpu-alloc: s81472 r8192 d29120 u118784 alloc=29*4096\n"
				      "pcpu-alloc: [0] 0 [0] 1 [0] 2 [0] 3 [0] 4 [0] 5 [0] 6 [0] 7 \n");
}

// Small static data still gets the 32 KiB minimum unit.
TEST_F(percpu_fixture, minimum_unit_and_embedding)
{
	possible(4);
	for (size_t i = 0; i < 352; i++)
		static_area[i] = (char)(i * 7 + 1);
	pcpu_static_start = static_area;
	pcpu_static_size = 350;	// not a multiple of 4

	static std::vector<std::pair<void *, size_t>> freed;
	freed.clear();
	zorka_test::klog_clear();
	ASSERT_EQ(pcpu_embed_first_chunk(8192, 28672, 4096, nullptr, pcpu_dfl_fc_alloc,
					 [](void *p, size_t s) { freed.push_back({p, s}); }), 0);
	// 350 + 8 KiB + 28 KiB rounds to 10 pages, above the minimum.
	EXPECT_NE(zorka_test::klog().find("percpu: Embedded 10 pages/cpu s350 r8192 d32418 u40960\n"),
		  std::string::npos) << zorka_test::klog();
	EXPECT_EQ(pcpu_unit_size, 40960);
	EXPECT_EQ(pcpu_nr_units, 4);
	// The dynamic area gives up the static part's rounding to 4 bytes.
	EXPECT_EQ(pcpu_reserved_offset, 352UL);
	EXPECT_EQ(pcpu_first_dyn_size, 32416UL);
	for (unsigned c = 0; c < 4; c++) {
		EXPECT_EQ(pcpu_unit_offsets[c], c * 40960UL);
		EXPECT_EQ(zorka::memcmp((char *)pcpu_base_addr + pcpu_unit_offsets[c], static_area, 350), 0);
	}
	EXPECT_TRUE(freed.empty());	// units are exactly size_sum: no tails
	EXPECT_EQ(pcpu_low_unit_cpu, 0U);
	EXPECT_EQ(pcpu_high_unit_cpu, 3U);
}

} // namespace
