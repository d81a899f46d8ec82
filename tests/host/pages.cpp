// The page pool's memory in host tests: a low mapping, so that its pages
// also serve as user memory (user addresses lie below 2^39, far below the
// host's own heap).
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace zorka {

// Declared in <zorka/mm.h>, which this host file does not include: the
// system headers above define some of the kernel's macro names.
void *page_pool_arena(unsigned long *nr_pages);

void *page_pool_arena(unsigned long *nr_pages)
{
	constexpr unsigned long pages = 2048;
	constexpr unsigned long bytes = pages * 4096;
	// Below ASan's shadow and far from the host's heap; try a few spots.
	for (unsigned long base = 0x10000000UL; base < 0x70000000UL; base += 0x4000000UL) {
		void *p = ::mmap((void *)base, bytes, PROT_READ | PROT_WRITE,
				 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		if (p == (void *)base) {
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
