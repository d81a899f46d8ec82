// Kernel address randomisation: the offset chosen from the boot seed, and
// the report of what was decided.
#include <asm/boot.h>
#include <asm/cacheflush.h>
#include <asm/cpufeature.h>
#include <asm/kaslr.h>
#include <asm/memory.h>
#include <asm/setup.h>
#include <asm/sysreg.h>
#include <zorka/init.h>
#include <zorka/libfdt.h>
#include <zorka/printk.h>

extern "C" char _text[], _stext[], _etext[];

namespace zorka {

// Written on the first pass of the start-up code and needed after the
// restart, which clears .bss again.
#define __kaslr_data __section(".data.kaslr")
constinit kaslr_status_t kaslr_status __kaslr_data = KASLR_ENABLED;
constinit u64 module_alloc_base __kaslr_data;
constinit u16 memstart_offset_seed __kaslr_data;

u64 get_kaslr_seed(void *fdt)
{
	int node = fdt_path_offset_namelen(fdt, "/chosen", 7);
	if (node < 0)
		return 0;
	int len;
	fdt64_t *prop = (fdt64_t *)fdt_getprop_w(fdt, node, "kaslr-seed", &len);
	if (!prop || len != sizeof(u64))
		return 0;
	u64 seed = fdt64_to_cpu(*prop);
	*prop = 0;
	return seed;
}

namespace {

// One 64-bit random value from the CPU (RNDR); no firmware source is known
// to be present yet.
bool arch_get_random_seed_long_early(u64 *out)
{
	if (!((read_sysreg(id_aa64isar0_el1) >> ID_AA64ISAR0_EL1_RNDR_SHIFT) & 0xf))
		return false;
	u64 val, ok;
	__asm__ __volatile__("mrs %0, " ZORKA_STRINGIFY(SYS_RNDR) "\n"
			     "cset %1, ne"
			     : "=r"(val), "=r"(ok) : : "cc");
	if (!ok)
		return false;
	*out = val;
	return true;
}

void clean_word(const void *p, size_t size)
{
	dcache_clean_inval_poc((unsigned long)p, (unsigned long)p + size);
}

} // namespace

u64 kaslr_offset()
{
	return kimage_vaddr - KIMAGE_VADDR;
}

asmlinkage u64 kaslr_early_init()
{
	module_alloc_base = (u64)_etext - MODULES_VSIZE;
	clean_word(&module_alloc_base, sizeof(module_alloc_base));

	void *fdt = get_early_fdt_ptr();
	if (!fdt) {
		kaslr_status = KASLR_DISABLED_FDT_REMAP;
		return 0;
	}
	// Read (and wiped) even when randomisation is then refused.
	u64 seed = get_kaslr_seed(fdt);

	const arm64_ftr_override &o = kaslr_feature_override;
	if ((o.val & o.mask) >> KASLR_OVERRIDE_DISABLED_SHIFT & 0xf) {
		kaslr_status = KASLR_DISABLED_CMDLINE;
		return 0;
	}
	u64 raw;
	if (arch_get_random_seed_long_early(&raw))
		seed ^= raw;
	if (!seed) {
		kaslr_status = KASLR_DISABLED_NO_SEED;
		return 0;
	}

	u64 offset = kaslr_offset_from_seed(seed);
	memstart_offset_seed = seed >> 48;
	module_alloc_base = kaslr_module_base((u64)_etext, (u64)_etext - (u64)_stext, offset, seed);
	clean_word(&module_alloc_base, sizeof(module_alloc_base));
	clean_word(&memstart_offset_seed, sizeof(memstart_offset_seed));
	return offset;
}

extern "C" int kaslr_init()
{
	switch (kaslr_status) {
	case KASLR_ENABLED:
		pr_info("KASLR enabled\n");
		break;
	case KASLR_DISABLED_CMDLINE:
		pr_info("KASLR disabled on command line\n");
		break;
	case KASLR_DISABLED_NO_SEED:
		pr_warn("KASLR disabled due to lack of seed\n");
		break;
	case KASLR_DISABLED_FDT_REMAP:
		pr_warn("KASLR disabled due to FDT remapping failure\n");
		break;
	}
	printk(KERN_DEBUG "kaslr: image at 0x%016lx, offset 0x%lx\n",
	       (unsigned long)_text, (unsigned long)kaslr_offset());
	return 0;
}
core_initcall(kaslr_init);

} // namespace zorka
