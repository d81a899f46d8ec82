// Alternative instruction patching: a boot pass on the boot CPU for the
// boot-scope capabilities, one full pass for the rest once they are final,
// and one pass per module.
#define pr_fmt(fmt) "alternatives: " fmt

#include <asm/alternative.h>
#include <asm/cacheflush.h>
#include <asm/cpufeature.h>
#include <asm/insn.h>
#include <asm/memory.h>
#include <asm/sysreg.h>
#include <zorka/bitops.h>
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/init.h>
#include <zorka/printk.h>
#include <zorka/smp.h>

extern "C" const zorka::alt_instr __alt_instructions[], __alt_instructions_end[];

namespace zorka {

namespace {

// Capabilities plus the callback bit.
constexpr int ALT_CAP_WORDS = (ARM64_CB_PATCH + 1 + 63) / 64;
using alt_caps = u64[ALT_CAP_WORDS];

constinit alt_caps alt_applied_caps = {};
constinit alt_caps alt_boot_caps = {};
constinit bool alt_full_pass_done = false;
constinit bool alt_announced = false;

bool mask_has(const u64 *mask, unsigned bit)
{
	return (mask[bit / 64] >> (bit % 64)) & 1;
}

// The kernel's text is mapped read-only: write through the linear map.
u32 *lm_alias(u32 *p)
{
	return (u32 *)__va(__pa_symbol(p));
}

void __apply_alternatives(const alt_region &region, bool is_module, const u64 *feature_mask)
{
	for (const alt_instr *alt = region.begin; alt < region.end; alt++) {
		if (!mask_has(feature_mask, alt->cpufeature))
			continue;
		if (alt->cpufeature < ARM64_CB_PATCH && !cpus_have_cap(alt->cpufeature))
			continue;

		if (alt->cpufeature == ARM64_CB_PATCH)
			BUG_ON(alt->alt_len != 0);
		else
			BUG_ON(alt->alt_len != alt->orig_len);

		if (!alt_announced) {
			alt_announced = true;
			pr_info("patching kernel code\n");
		}

		u32 *origptr = ALT_ORIG_PTR(alt);
		u32 *updptr = is_module ? origptr : lm_alias(origptr);
		int nr_inst = alt->orig_len / AARCH64_INSN_SIZE;

		alternative_cb_t cb = alt->cpufeature == ARM64_CB_PATCH
					      ? (alternative_cb_t)ALT_REPL_PTR(alt)
					      : patch_alternative;
		cb(alt, origptr, updptr, nr_inst);

		if (!is_module)
			dcache_clean_inval_poc((unsigned long)updptr,
					       (unsigned long)(updptr + nr_inst));
	}

	dsb(ish);
	if (!is_module && !cpus_have_cap(ARM64_HAS_CACHE_DIC))
		__asm__ __volatile__("ic ialluis" ::: "memory");
	isb();

	// Only the capabilities the system has count as applied.
	for (int w = 0; w < ALT_CAP_WORDS; w++) {
		u64 have = w < CPU_HWCAPS_WORDS ? cpu_hwcaps[w] : 0;
		alt_applied_caps[w] |= feature_mask[w] & have;
	}
}

const alt_region kernel_alternatives()
{
	return {__alt_instructions, __alt_instructions_end};
}

// Run on every online CPU with the machine stopped: CPU 0 patches, the
// others wait for it and resynchronise their instruction streams.
int __apply_alternatives_multi_stop(void *)
{
	if (smp_processor_id() == 0) {
		alt_caps remaining;
		for (int w = 0; w < ALT_CAP_WORDS; w++)
			remaining[w] = ~alt_boot_caps[w];
		BUG_ON(__atomic_load_n(&alt_full_pass_done, __ATOMIC_RELAXED));
		__apply_alternatives(kernel_alternatives(), false, remaining);
		__atomic_store_n(&alt_full_pass_done, true, __ATOMIC_RELEASE);
	} else {
		while (!__atomic_load_n(&alt_full_pass_done, __ATOMIC_ACQUIRE))
			__asm__ __volatile__("yield" ::: "memory");
		isb();
	}
	return 0;
}

} // namespace

void __init apply_boot_alternatives()
{
	// Before the other CPUs start: the boot CPU is the only writer.
	WARN_ON(smp_processor_id() != 0);
	cpucaps_of_scope(ARM64_CPUCAP_SCOPE_BOOT_CPU, alt_boot_caps);
	__apply_alternatives(kernel_alternatives(), false, alt_boot_caps);
}

void __init apply_alternatives_all()
{
	// With secondary CPUs online this pass must run under stop-machine;
	// until they are brought up the boot CPU runs it alone.
	WARN_ON(num_online_cpus() > 1);
	__apply_alternatives_multi_stop(nullptr);
}

void apply_alternatives_module(void *start, size_t length)
{
	alt_caps all;
	for (int w = 0; w < ALT_CAP_WORDS; w++)
		all[w] = ~0ULL;
	alt_region region = {(const alt_instr *)start,
			     (const alt_instr *)((char *)start + length)};
	__apply_alternatives(region, true, all);
}

bool alternative_is_applied(u16 cpucap)
{
	if (WARN_ON(cpucap >= ARM64_NCAPS))
		return false;
	return mask_has(alt_applied_caps, cpucap);
}

} // namespace zorka
