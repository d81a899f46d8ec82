// The physical memory layout at boot: which RAM the kernel uses, where the
// linear map starts, what is reserved, and the zone limits.
#include <asm/kaslr.h>
#include <asm/memlayout.h>
#include <asm/memory.h>
#include <asm/setup.h>
#include <asm/sysreg.h>
#include <zorka/bug.h>
#include <zorka/initrd.h>
#include <zorka/memblock.h>
#include <zorka/mm_init.h>
#include <zorka/printk.h>
#include <zorka/sparse.h>

extern "C" char _text[], _end[];

namespace zorka {

// A multiple of 1 GiB; before arm64_memblock_init, nothing uses the
// linear map.
constinit s64 memstart_addr = -1;
constinit phys_addr_t memory_limit = PHYS_ADDR_MAX;
constinit phys_addr_t arm64_dma_phys_limit = 0;
constinit bool disable_dma32 = false;
constinit unsigned long min_low_pfn, max_low_pfn, max_pfn;
constinit u64 high_memory;


void arm64_memblock_init()
{
	s64 linear_region_size = (s64)LINEAR_REGION_SIZE;

	memblock_remove(1UL << PHYS_MASK_SHIFT, PHYS_ADDR_MAX);

	memstart_addr = memblock_start_of_DRAM() & ~(MEMSTART_ALIGN - 1);
	if ((s64)memblock_end_of_DRAM() - memstart_addr > linear_region_size)
		pr_warn("Memory doesn't fit in the linear mapping, VA_BITS too small\n");

	// What the linear map cannot reach goes, never the image itself.
	phys_addr_t image_end = __pa_symbol(_end);
	phys_addr_t lm_end = (phys_addr_t)memstart_addr + linear_region_size;
	memblock_remove(lm_end > image_end ? lm_end : image_end, PHYS_ADDR_MAX);
	if (memstart_addr + linear_region_size < (s64)memblock_end_of_DRAM()) {
		memstart_addr = ((s64)memblock_end_of_DRAM() - linear_region_size + MEMSTART_ALIGN - 1) &
				~(s64)(MEMSTART_ALIGN - 1);
		memblock_remove(0, memstart_addr);
	}

	if (memory_limit != PHYS_ADDR_MAX) {
		memblock_mem_limit_remove_map(memory_limit);
		if (memblock_add(__pa_symbol(_text), (u64)_end - (u64)_text))
			pr_warn("Failed to keep the kernel image in memory\n");
	}

	if (initrd_phys_size) {
		phys_addr_t base = initrd_phys_start & ~(SZ_4K - 1);
		phys_addr_t size = ((initrd_phys_start + initrd_phys_size + SZ_4K - 1) & ~(SZ_4K - 1)) - base;
		if (WARN(base < memblock_start_of_DRAM() ||
				 base + size > (phys_addr_t)memstart_addr + linear_region_size,
			 "initrd not fully accessible via the linear mapping -- please check your bootloader ...\n")) {
			initrd_phys_size = 0;
		} else {
			memblock_remove(base, size);
			if (memblock_add(base, size) || memblock_reserve(base, size))
				initrd_phys_size = 0;
		}
	}

	u64 parange = (read_sysreg(id_aa64mmfr0_el1) >> ID_AA64MMFR0_EL1_PARANGE_SHIFT) & 0xf;
	memstart_addr = memstart_randomise(memstart_addr, linear_region_size, parange,
					   memstart_offset_seed);

	memblock_reserve(__pa_symbol(_text), (u64)_end - (u64)_text);
	if (initrd_phys_size) {
		initrd_virt_start = (unsigned long)__va(initrd_phys_start);
		initrd_virt_end = initrd_virt_start + initrd_phys_size;
	}
	high_memory = (u64)__va(memblock_end_of_DRAM() - 1) + 1;
}

namespace {

void zone_sizes_init(unsigned long min, unsigned long max)
{
	(void)min;
	unsigned long max_zone_pfns[MAX_NR_ZONES] = {};
	phys_addr_t dma32_phys_limit =
		max_zone_phys_dma32(memblock_start_of_DRAM(), memblock_end_of_DRAM());
	max_zone_pfns[ZONE_DMA32] = disable_dma32 ? 0 : dma32_phys_limit >> 12;
	if (!arm64_dma_phys_limit)
		arm64_dma_phys_limit = dma32_phys_limit;
	max_zone_pfns[ZONE_NORMAL] = max;
	free_area_init(max_zone_pfns);
}

} // namespace

void bootmem_init()
{
	min_low_pfn = (memblock_start_of_DRAM() + SZ_4K - 1) >> 12;
	max_pfn = max_low_pfn = memblock_end_of_DRAM() >> 12;
	// The memory map's window starts at the pfn the linear map starts at.
	vmemmap = (page *)(VMEMMAP_START - ((u64)memstart_addr >> 12) * sizeof(page));
	sparse_init();
	zone_sizes_init(min_low_pfn, max_pfn);
	memblock_dump_all();
}

} // namespace zorka
