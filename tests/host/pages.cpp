// The page pool's memory in host tests: a low mapping standing for the
// linear map over a stretch of RAM, with a memory map of its own. Low, so
// that its pages also serve as user memory (user addresses lie below 2^39,
// far below the host's own heap).
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace zorka {

// Declared in <zorka/mm.h> and <zorka/sparse.h>, which this host file does
// not include: the system headers above define some of the kernel's macro
// names.
struct page;
extern page *vmemmap;
extern unsigned long host_lm_virt, host_lm_size;
extern unsigned long host_lm_phys;
void *page_pool_arena(unsigned long *nr_pages);

unsigned long host_lm_virt, host_lm_size;
unsigned long host_lm_phys;

void *page_pool_arena(unsigned long *nr_pages)
{
	constexpr unsigned long pages = 2048;
	constexpr unsigned long bytes = pages * 4096;
	constexpr unsigned long desc_size = 64; // sizeof(page)
	// Where the stretch of RAM lies, as on the virtual platform.
	constexpr unsigned long ram_phys = 0x40000000ULL;
	void *map = ::mmap(nullptr, pages * desc_size, PROT_READ | PROT_WRITE,
			   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (map == MAP_FAILED) {
		std::fprintf(stderr, "page pool: no memory map\n");
		std::abort();
	}
	// Below ASan's shadow and far from the host's heap; try a few spots.
	for (unsigned long base = 0x10000000UL; base < 0x70000000UL; base += 0x4000000UL) {
		void *p = ::mmap((void *)base, bytes, PROT_READ | PROT_WRITE,
				 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		if (p == (void *)base) {
			host_lm_phys = ram_phys;
			host_lm_virt = base;
			host_lm_size = bytes;
			vmemmap = (page *)((unsigned long)map - (ram_phys >> 12) * desc_size);
			*nr_pages = pages;
			return p;
		}
		if (p != MAP_FAILED)
			::munmap(p, bytes);
	}
	std::fprintf(stderr, "page pool: no low mapping\n");
	std::abort();
}

} // namespace zorka
