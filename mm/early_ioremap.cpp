// Early I/O remapping: boot code maps firmware tables and device registers
// through fixed-map slots until the vmalloc space exists.
#include <asm/cpufeature.h>
#include <asm/fixmap.h>
#include <asm/page-def.h>
#include <asm/pgtable-hwdef.h>
#include <zorka/bug.h>
#include <zorka/early_ioremap.h>
#include <zorka/init.h>
#include <zorka/printk.h>
#include <zorka/string.h>

namespace zorka {

namespace {

constexpr u64 SLOT_SIZE = (u64)NR_FIX_BTMAPS << PAGE_SHIFT;

// Slot i's pages are the fixed-map indices FIX_BTMAP_BEGIN - 64 * i downwards
// (indices decrease as addresses increase).
static_assert(FIX_BTMAP_BEGIN - FIX_BTMAP_END + 1 >= NR_FIX_BTMAPS * FIX_BTMAPS_SLOTS);
static_assert(fix_to_virt(FIX_BTMAP_BEGIN) == 0xfffffffdfda3a000UL);

constexpr u64 PROT_EARLY_DEVICE = 0x0068000000000713UL;
constexpr u64 PROT_EARLY_NORMAL = 0x0068000000000703UL;
constexpr u64 PROT_EARLY_RO = 0x0060000000000783UL;
static_assert(PROT_EARLY_DEVICE == PROT_DEVICE_nGnRE);
static_assert(PROT_EARLY_NORMAL == PROT_KERNEL_RW);

constinit void *early_slot_addr[FIX_BTMAPS_SLOTS];
constinit unsigned long early_slot_size[FIX_BTMAPS_SLOTS];
constinit unsigned long early_slot_base[FIX_BTMAPS_SLOTS];
constinit bool early_ioremap_debug;

unsigned slot_index(int slot)
{
	return FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot;
}

// Kernel mappings are not global when the kernel is unmapped at EL0.
u64 with_ng(u64 prot)
{
	return cpus_have_cap(ARM64_UNMAP_KERNEL_AT_EL0) ? prot | PTE_NG : prot;
}

void *__early_ioremap(const char *fn, phys_addr_t phys_addr, unsigned long size, u64 prot)
{
	int slot = -1;
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (!early_slot_addr[i]) {
			slot = i;
			break;
		}
	}
	if (WARN(slot < 0, "%s(%pa, %08lx) not found slot\n", fn, &phys_addr, size))
		return nullptr;

	phys_addr_t last_addr = phys_addr + size - 1;
	if (WARN_ON(!size || last_addr < phys_addr))
		return nullptr;

	early_slot_size[slot] = size;
	unsigned long offset = phys_addr & ~PAGE_MASK;
	phys_addr &= PAGE_MASK;
	size = ((last_addr + 1 + PAGE_SIZE - 1) & PAGE_MASK) - phys_addr;
	unsigned long nrpages = size >> PAGE_SHIFT;
	if (WARN_ON(nrpages > (unsigned long)NR_FIX_BTMAPS))
		return nullptr;

	unsigned idx = slot_index(slot);
	for (; nrpages; nrpages--, idx--, phys_addr += PAGE_SIZE)
		__set_fixmap(idx, phys_addr, prot);

	WARN(early_ioremap_debug, "%s(%pa, %08lx) [%d] => %08lx + %08lx\n", fn, &phys_addr,
	     size, slot, offset, early_slot_base[slot]);
	early_slot_addr[slot] = (void *)(early_slot_base[slot] + offset);
	return early_slot_addr[slot];
}

} // namespace

void early_ioremap_setup()
{
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (WARN_ON(early_slot_addr[i]))
			break;
	}
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		early_slot_base[i] = fix_to_virt(slot_index(i));
}

void *early_ioremap(phys_addr_t phys_addr, unsigned long size)
{
	return __early_ioremap("early_ioremap", phys_addr, size, with_ng(PROT_EARLY_DEVICE));
}

void *early_memremap(phys_addr_t phys_addr, unsigned long size)
{
	return __early_ioremap("early_memremap", phys_addr, size, with_ng(PROT_EARLY_NORMAL));
}

void *early_memremap_ro(phys_addr_t phys_addr, unsigned long size)
{
	return __early_ioremap("early_memremap_ro", phys_addr, size, with_ng(PROT_EARLY_RO));
}

void *early_memremap_prot(phys_addr_t phys_addr, unsigned long size, unsigned long prot_val)
{
	return __early_ioremap("early_memremap_prot", phys_addr, size, prot_val);
}

void early_iounmap(void *addr, unsigned long size)
{
	int slot = -1;
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (early_slot_addr[i] == addr) {
			slot = i;
			break;
		}
	}
	if (WARN(slot < 0, "%s(%p, %08lx) not found slot\n", "early_iounmap", addr, size))
		return;
	if (WARN(early_slot_size[slot] != size, "%s(%p, %08lx) [%d] size not consistent %08lx\n",
		 "early_iounmap", addr, size, slot, early_slot_size[slot]))
		return;
	WARN(early_ioremap_debug, "%s(%p, %08lx) [%d]\n", "early_iounmap", addr, size, slot);

	unsigned long virt_addr = (unsigned long)addr;
	if (WARN_ON(virt_addr < fix_to_virt(FIX_BTMAP_BEGIN)))
		return;

	unsigned long offset = virt_addr & ~PAGE_MASK;
	unsigned long nrpages = (offset + size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned idx = slot_index(slot);
	for (; nrpages; nrpages--, idx--)
		clear_fixmap(idx);
	early_slot_addr[slot] = nullptr;
}

void early_memunmap(void *addr, unsigned long size)
{
	early_iounmap(addr, size);
}

void copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size)
{
	auto *d = (u8 *)dest;
	while (size) {
		unsigned long slop = src & ~PAGE_MASK;
		unsigned long clen = size < SLOT_SIZE - slop ? size : SLOT_SIZE - slop;
		auto *p = (u8 *)early_memremap(src & PAGE_MASK, clen + slop);
		memcpy(d, p + slop, clen);
		early_memunmap(p, clen + slop);
		d += clen;
		src += clen;
		size -= clen;
	}
}

namespace {

__init int early_ioremap_debug_setup(char *str)
{
	early_ioremap_debug = true;
	return 0;
}
early_param("early_ioremap_debug", early_ioremap_debug_setup);

} // namespace

} // namespace zorka

extern "C" int check_early_ioremap_leak()
{
	using namespace zorka;
	int count = 0;
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		if (early_slot_addr[i])
			count++;
	if (WARN(count, "Debug warning: early ioremap leak of %d areas detected.\n"
			"please boot with early_ioremap_debug and report the dmesg.\n", count))
		return 1;
	return 0;
}
late_initcall(check_early_ioremap_leak);
