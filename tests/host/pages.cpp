// The page allocator's memory in host tests: a low window of host memory
// standing for a stretch of RAM and the linear map over it, with a memory
// map of its own, booted into one zone and handed to the buddy allocator.
// Low, so that its pages also serve as user memory (user addresses lie below
// 2^39, far below the host's own heap).
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#include "host_test.h"

#include <zorka/memblock.h>
#include <zorka/mm.h>
#include <zorka/mm_init.h>
#include <zorka/sparse.h>

#include "../../mm/internal.h"

namespace zorka {

unsigned long host_lm_virt, host_lm_size;
phys_addr_t host_lm_phys;

} // namespace zorka

namespace zorka_test {

void setup_host_pages()
{
	using namespace zorka;
	static bool done;
	if (done)
		return;
	done = true;

	// Where the stretch of RAM lies, as on the virtual platform.
	constexpr phys_addr_t ram_phys = 0x40000000UL;
	constexpr unsigned long ram_bytes = 32UL << 20;
	constexpr unsigned long section_bytes = PAGES_PER_SECTION << PAGE_SHIFT;
	// The memory map covers the whole section: boot set-up walks all of it.
	size_t map_bytes = PAGES_PER_SECTION * sizeof(page);
	void *map = ::mmap(nullptr, map_bytes, PROT_READ | PROT_WRITE,
			   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (map == MAP_FAILED) {
		std::fprintf(stderr, "host pages: no memory map\n");
		std::abort();
	}
	static_assert(ram_phys % section_bytes == 0);
	// Below ASan's shadow and far from the host's heap; try a few spots.
	void *ram = nullptr;
	for (unsigned long base = 0x10000000UL; base < 0x70000000UL; base += 0x4000000UL) {
		void *p = ::mmap((void *)base, ram_bytes, PROT_READ | PROT_WRITE,
				 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		if (p == (void *)base) {
			ram = p;
			break;
		}
		if (p != MAP_FAILED)
			::munmap(p, ram_bytes);
	}
	if (!ram) {
		std::fprintf(stderr, "host pages: no low mapping\n");
		std::abort();
	}
	host_lm_phys = ram_phys;
	host_lm_virt = (unsigned long)ram;
	host_lm_size = ram_bytes;
	vmemmap = (page *)((unsigned long)map - (ram_phys >> PAGE_SHIFT) * sizeof(page));
	memblock_test_phys_to_virt = [](phys_addr_t pa) { return phys_to_virt(pa); };
	page_test_virt_to_phys = [](const void *addr) { return virt_to_phys(addr); };

	// Boot as the kernel does: memory, sections, one zone, the hand-over.
	memblock_host_reset();
	mm_init_reset();
	if (memblock_add(ram_phys, ram_bytes)) {
		std::fprintf(stderr, "host pages: memblock_add failed\n");
		std::abort();
	}
	sparse_init();
	unsigned long end_pfn = (ram_phys + ram_bytes) >> PAGE_SHIFT;
	unsigned long max_zone_pfn[MAX_NR_ZONES] = {end_pfn, end_pfn, 0};
	free_area_init(max_zone_pfn);
	build_all_zonelists(nullptr);
	memblock_free_all();
	init_per_zone_wmark_min();
}

} // namespace zorka_test
