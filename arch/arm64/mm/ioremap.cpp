// Device mappings, least form: until vmalloc areas exist, device registers
// are mapped into a window of their own just above the vmalloc range
// (which ends at 0xfffffffdf0000000), handed out upwards and never reused.
#include <asm/fixmap.h>
#include <asm/io.h>
#include <asm/memory.h>
#include <asm/mmu.h>
#include <zorka/bug.h>
#include <zorka/gfp.h>
#include <zorka/mutex.h>
#include <zorka/panic.h>
#include <zorka/printk.h>

namespace zorka {

namespace {

constexpr u64 IOREMAP_WINDOW_START = 0xfffffffdf0000000UL;
constexpr u64 IOREMAP_WINDOW_END = IOREMAP_WINDOW_START + SZ_128M;
static_assert(IOREMAP_WINDOW_END <= FIXADDR_START);

constinit DEFINE_MUTEX(ioremap_mutex);
constinit u64 ioremap_next ZORKA_GUARDED_BY(ioremap_mutex) = IOREMAP_WINDOW_START;

phys_addr_t ioremap_pgtable_alloc(int)
{
	unsigned long page = get_zeroed_page(GFP_KERNEL);
	if (!page)
		panic("Failed to allocate page table page");
	return __pa(page);
}

} // namespace

void *ioremap_prot(phys_addr_t phys_addr, size_t size, u64 prot)
{
	u64 offset = phys_addr & (SZ_4K - 1);
	phys_addr_t start = phys_addr & ~(SZ_4K - 1);
	u64 last = phys_addr + size - 1;
	if (!size || last < phys_addr || last >= (1UL << PHYS_MASK_SHIFT))
		return nullptr;
	u64 len = ((last & ~(SZ_4K - 1)) + SZ_4K) - start;

	mutex_guard g(&ioremap_mutex);
	if (len > IOREMAP_WINDOW_END - ioremap_next) {
		pr_err("ioremap: window exhausted mapping %pa\n", &phys_addr);
		return nullptr;
	}
	u64 va = ioremap_next;
	ioremap_next += len;
	__create_pgd_mapping(init_mm_pgd, start, va, len, prot, ioremap_pgtable_alloc,
			     MAP_FLAG_NO_BLOCKS | MAP_FLAG_NO_CONT | MAP_FLAG_NO_EXEC);
	return (void *)(va + offset);
}

void *ioremap(phys_addr_t phys_addr, size_t size)
{
	return ioremap_prot(phys_addr, size, PROT_DEVICE_nGnRE);
}

// The window's mappings live for the whole run.
void iounmap(volatile void *addr) { (void)addr; }

} // namespace zorka
