// Architecture set-up: the device tree, the early console, the memory
// layout and the kernel page tables, the firmware interface and the
// command line.
#include <asm/boot.h>
#include <asm/fixmap.h>
#include <asm/memory.h>
#include <asm/mmu.h>
#include <asm/pgtable-hwdef.h>
#include <asm/setup.h>
#include <asm/sysreg.h>
#include <zorka/init.h>
#include <zorka/libfdt.h>
#include <zorka/memblock.h>
#include <zorka/of_fdt.h>
#include <zorka/printk.h>
#include <zorka/psci.h>
#include <zorka/string.h>
#include <zorka/setup.h>

extern "C" char _text[];

namespace zorka {

bool pl011_early_console_setup();

namespace {

u64 read_cells(const fdt32_t *cells, int n)
{
	u64 v = 0;
	for (int i = 0; i < n; i++)
		v = (v << 32) | fdt32_to_cpu(cells[i]);
	return v;
}

u64 read_prop_u64(const void *fdt, int node, const char *name, bool *found)
{
	int len;
	const fdt32_t *p = (const fdt32_t *)fdt_getprop(fdt, node, name, &len);
	*found = p && (len == 4 || len == 8);
	return *found ? read_cells(p, len / 4) : 0;
}

// Each (address, size) pair of a node's "reg", under the root's cell sizes.
template <typename F>
void for_each_reg(const void *fdt, int node, F fn)
{
	int ac = fdt_address_cells(fdt, 0), sc = fdt_size_cells(fdt, 0);
	if (ac < 1 || ac > 2 || sc < 1 || sc > 2)
		return;
	int len;
	const fdt32_t *reg = (const fdt32_t *)fdt_getprop(fdt, node, "reg", &len);
	if (!reg)
		return;
	for (int n = len / (4 * (ac + sc)); n > 0; n--, reg += ac + sc)
		fn(read_cells(reg, ac), read_cells(reg + ac, sc));
}

} // namespace

// The device tree's view of RAM for the early memory layout. Kept here,
// on libfdt directly, until the device-tree code offers the early scan.
void early_init_dt_scan_memory_layout(const void *fdt)
{
	for (int node = fdt_first_subnode(fdt, 0); node >= 0; node = fdt_next_subnode(fdt, node)) {
		const char *type = (const char *)fdt_getprop(fdt, node, "device_type", nullptr);
		if (!type || strcmp(type, "memory"))
			continue;
		const char *status = (const char *)fdt_getprop(fdt, node, "status", nullptr);
		if (status && strcmp(status, "okay") && strcmp(status, "ok"))
			continue;
		for_each_reg(fdt, node, [](u64 base, u64 size) {
			// Whole pages only.
			u64 end = (base + size) & ~(SZ_4K - 1);
			base = (base + SZ_4K - 1) & ~(SZ_4K - 1);
			if (end > base && memblock_add(base, end - base))
				pr_warn("Failed to add memory [0x%llx-0x%llx]\n",
					(unsigned long long)base, (unsigned long long)end - 1);
		});
	}

	for (int i = 0, n = fdt_num_mem_rsv(fdt); i < n; i++) {
		u64 addr, size;
		if (!fdt_get_mem_rsv(fdt, i, &addr, &size))
			memblock_reserve(addr, size);
	}
	int rmem = fdt_path_offset(fdt, "/reserved-memory");
	if (rmem >= 0) {
		int node;
		fdt_for_each_subnode(node, fdt, rmem) {
			bool nomap = fdt_getprop(fdt, node, "no-map", nullptr) != nullptr;
			for_each_reg(fdt, node, [nomap](u64 base, u64 size) {
				memblock_reserve(base, size);
				if (nomap)
					memblock_mark_nomap(base, size);
			});
		}
	}

	int chosen = fdt_path_offset(fdt, "/chosen");
	if (chosen >= 0) {
		bool has_start, has_end;
		u64 start = read_prop_u64(fdt, chosen, "zorka,initrd-start", &has_start);
		u64 end = read_prop_u64(fdt, chosen, "zorka,initrd-end", &has_end);
		if (has_start && has_end && end > start) {
			phys_initrd_start = start;
			phys_initrd_size = end - start;
		}
	}
}

namespace {

[[noreturn]] void dt_invalid(phys_addr_t dt_phys, void *dt_virt)
{
	pr_crit("\nError: invalid device tree blob at physical address 0x%016llx (virtual address 0x%p)\n"
		"The dtb must be 8-byte aligned and must not exceed 2 MB in size\n"
		"\nPlease check your bootloader.\n",
		(unsigned long long)dt_phys, dt_virt);
	for (;;)
		__asm__ __volatile__("wfe");
}

void setup_machine_fdt(phys_addr_t dt_phys, char *cmdline, size_t size)
{
	int dt_size;
	void *dt_virt = fixmap_remap_fdt(dt_phys, &dt_size, PROT_KERNEL_RW);
	if (dt_virt)
		memblock_reserve(dt_phys, dt_size);
	if (!dt_virt || !early_init_dt_verify(dt_virt)) {
		// Say it on the UART QEMU virt has, if the tree cannot name one.
		dt_invalid(dt_phys, dt_virt);
	}
	pl011_early_console_setup();
	early_init_dt_scan_chosen(cmdline, size);
	early_init_dt_scan_memory_layout(dt_virt);

	// Read-only from now on.
	fixmap_remap_fdt(dt_phys, &dt_size, PROT_KERNEL_RO);

	const char *model = of_early_get_string("/", "model");
	if (model)
		pr_info("Machine model: %s\n", model);
}

// TTBR0 points at nothing: no user space yet, and the ID map is done with.
void cpu_uninstall_idmap()
{
	write_sysreg(__pa_symbol(reserved_tables), ttbr0_el1);
	isb();
	local_flush_tlb_all();
	u64 tcr = read_sysreg(tcr_el1);
	tcr = (tcr & ~(u64)TCR_T0SZ_MASK) | (64 - vabits_actual);
	write_sysreg(tcr, tcr_el1);
	isb();
}

} // namespace

void setup_arch(char *boot_command_line, size_t size)
{
	setup_machine_fdt(fdt_phys_addr, boot_command_line, size);

	u64 mpidr = read_sysreg(mpidr_el1);
	printk(KERN_INFO "Booting Zorka on physical CPU 0x%010lx [0x%08lx]\n",
	       mpidr & 0xff00ffffffUL, read_sysreg(midr_el1));

	// Debug exceptions and SError open; IRQ and FIQ stay masked.
	__asm__ __volatile__("msr daif, %0" ::"r"(0xc0UL) : "memory");

	cpu_uninstall_idmap();

	if (__pa_symbol(_text) & (MIN_KIMG_ALIGN - 1))
		pr_warn("[Firmware Bug]: Kernel image misaligned at boot, please fix your bootloader!\n");

	arm64_memblock_init();
	paging_init();
	bootmem_init();

	psci_dt_init();

	if (boot_regs[1] || boot_regs[2] || boot_regs[3])
		pr_err("WARNING: x1-x3 nonzero in violation of boot protocol:\n"
		       "\tx1: %016llx\n\tx2: %016llx\n\tx3: %016llx\n"
		       "This indicates a broken bootloader or old kernel\n",
		       (unsigned long long)boot_regs[1], (unsigned long long)boot_regs[2],
		       (unsigned long long)boot_regs[3]);
}

} // namespace zorka
