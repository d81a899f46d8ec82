// Architecture set-up: the device tree, the boot console, the command line
// with its early parameters, the memory layout and the kernel page tables,
// reserved memory, the live tree, the firmware interface and the boot CPU's
// features.
#include <asm/boot.h>
#include <asm/cpu.h>
#include <asm/fixmap.h>
#include <asm/memory.h>
#include <asm/mmu.h>
#include <asm/pgtable-hwdef.h>
#include <asm/setup.h>
#include <asm/smp.h>
#include <asm/smp_plat.h>
#include <asm/sysreg.h>
#include <zorka/early_ioremap.h>
#include <zorka/init.h>
#include <zorka/jump_label.h>
#include <zorka/memblock.h>
#include <zorka/of_fdt.h>
#include <zorka/of_reserved_mem.h>
#include <zorka/printk.h>
#include <zorka/psci.h>
#include <zorka/string.h>
#include <zorka/setup.h>

extern "C" char _text[];

namespace zorka {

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
	// Stands in for a bare "earlycon" until boot parameters are parsed.
	early_init_dt_scan_chosen_stdout();
	early_init_dt_scan_nodes();

	// Read-only from now on.
	fixmap_remap_fdt(dt_phys, &dt_size, PROT_KERNEL_RO);

	const char *model = of_flat_dt_get_machine_name();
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

// The cycle counter started at entry (head.S); under QEMU's -icount it
// counts instructions. Read once, for the boot benchmark.
constinit u64 boot_instructions_at_cmdline = 0;

void record_boot_instructions()
{
	u64 dfr0 = read_sysreg(id_aa64dfr0_el1);
	u64 pmuver = (dfr0 >> 8) & 0xf;
	if (pmuver == 0 || pmuver == 0xf)
		return;
	boot_instructions_at_cmdline = read_sysreg(pmccntr_el0);
}

void setup_arch(char *boot_command_line, size_t size)
{
	// The fixed map itself was set up by the entry code with the tree's window.
	early_ioremap_setup();
	setup_machine_fdt(fdt_phys_addr, boot_command_line, size);

	// Early parameters may switch static keys and size the log buffer.
	jump_label_init();
	parse_early_param();
	setup_log_buf(1);

	// Debug exceptions and SError open; IRQ and FIQ stay masked.
	__asm__ __volatile__("msr daif, %0" ::"r"(0xc0UL) : "memory");

	cpu_uninstall_idmap();

	if (__pa_symbol(_text) & (MIN_KIMG_ALIGN - 1))
		pr_warn("[Firmware Bug]: Kernel image misaligned at boot, please fix your bootloader!\n");

	early_init_fdt_scan_reserved_mem();
	arm64_memblock_init();
	paging_init();
	bootmem_init();

	unflatten_device_tree();
	psci_dt_init();
	smp_init_cpus();

	// The boot CPU's record and feature registers, and the capabilities
	// decided on it before any other CPU starts.
	cpuinfo_store_boot_cpu();

	if (boot_regs[1] || boot_regs[2] || boot_regs[3])
		pr_err("WARNING: x1-x3 nonzero in violation of boot protocol:\n"
		       "\tx1: %016llx\n\tx2: %016llx\n\tx3: %016llx\n"
		       "This indicates a broken bootloader or old kernel\n",
		       (unsigned long long)boot_regs[1], (unsigned long long)boot_regs[2],
		       (unsigned long long)boot_regs[3]);
}

} // namespace zorka
