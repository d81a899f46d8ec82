// Alternative sites as boot patched them, and live text patching. QEMU's
// max CPU has CRC32 (a system-scope capability) and BTI (boot scope);
// capability 19 is never set in this configuration.
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/insn.h>
#include <asm/patching.h>
#include <zorka/errno.h>
#include <zorka/ktest.h>

using namespace zorka;

extern "C" char alt_test_target[];
extern "C" int patch_test_fn();

// A function of two instructions to patch: "mov w0, #1; ret".
__asm__(".pushsection .text\n"
	".balign 16\n"
	".global patch_test_fn\n"
	"patch_test_fn:\n"
	"	mov	w0, #1\n"
	"	ret\n"
	".popsection\n"
	".pushsection .rodata\n"
	".balign 4096\n"
	".global alt_test_target\n"
	"alt_test_target: .quad 0\n"
	".popsection\n");

namespace {

#define ALT_VALUE_SITE(name, cap)                                                           \
	[[gnu::noinline]] int name()                                                        \
	{                                                                                   \
		int r;                                                                      \
		__asm__ volatile(ALTERNATIVE("mov %w0, #1", "mov %w0, #2", cap) : "=r"(r)); \
		return r;                                                                   \
	}

ALT_VALUE_SITE(system_scope_site, ARM64_HAS_CRC32)
ALT_VALUE_SITE(boot_scope_site, ARM64_BTI)
ALT_VALUE_SITE(absent_cap_site, ARM64_HAS_IRQ_PRIO_MASKING)

// The replacement branches back into this function: it must land on the
// same label from the site's address.
[[gnu::noinline]] int branch_out_site()
{
	int r;
	__asm__ volatile("mov %w0, #0\n"
			 ALTERNATIVE("nop", "b 1f", ARM64_HAS_CRC32)
			 "	mov %w0, #5\n"
			 "1:\n"
			 : "=r"(r));
	return r;
}

// Branches within the replacement, one of them to its very end, keep
// their offsets.
[[gnu::noinline]] int branch_inside_site()
{
	int r;
	__asm__ volatile("mov %w0, #7\n"
			 ALTERNATIVE("mov %w0, #1\n\tmov %w0, #1\n\tmov %w0, #1\n\tmov %w0, #1",
				     "b 2f\n\tmov %w0, #9\n2:\tcbz xzr, 664f\n\tmov %w0, #9", ARM64_HAS_CRC32)
			 : "+r"(r));
	return r;
}

// An ADRP in the replacement names the same page from the site.
[[gnu::noinline]] unsigned long adrp_site()
{
	unsigned long r;
	__asm__ volatile(ALTERNATIVE("mov %0, xzr", "adrp %0, alt_test_target", ARM64_HAS_CRC32)
			 : "=r"(r));
	return r;
}

} // namespace

KTEST(alternatives, sites_follow_the_capabilities)
{
	KT_EXPECT_TRUE(cpus_have_cap(ARM64_HAS_CRC32));
	KT_EXPECT_TRUE(cpus_have_cap(ARM64_BTI));
	KT_EXPECT_EQ(system_scope_site(), 2);
	KT_EXPECT_EQ(boot_scope_site(), 2);
	KT_EXPECT_EQ(absent_cap_site(), 1);

	KT_EXPECT_TRUE(alternative_is_applied(ARM64_HAS_CRC32));
	KT_EXPECT_TRUE(alternative_is_applied(ARM64_BTI));
	KT_EXPECT_FALSE(alternative_is_applied(ARM64_HAS_IRQ_PRIO_MASKING));
}

KTEST(alternatives, pc_relative_replacements_are_reaimed)
{
	KT_EXPECT_EQ(branch_out_site(), 0);
	KT_EXPECT_EQ(branch_inside_site(), 7);
	KT_EXPECT_EQ(adrp_site(), (unsigned long)alt_test_target & ~0xFFFUL);
}

KTEST(alternatives, text_patching)
{
	void *fn = (void *)patch_test_fn;
	u32 *words = (u32 *)fn;
	u32 one = words[0];
	u32 two = aarch64_insn_gen_movewide(AARCH64_INSN_REG_0, 2, 0, AARCH64_INSN_VARIANT_32BIT,
					    AARCH64_INSN_MOVEWIDE_ZERO);
	u32 three = aarch64_insn_gen_movewide(AARCH64_INSN_REG_0, 3, 0, AARCH64_INSN_VARIANT_32BIT,
					      AARCH64_INSN_MOVEWIDE_ZERO);
	KT_EXPECT_EQ(patch_test_fn(), 1);

	// Misaligned: refused, nothing written.
	KT_EXPECT_EQ(aarch64_insn_patch_text_nosync((char *)fn + 2, two), -EINVAL);
	KT_EXPECT_EQ(words[0], one);
	KT_EXPECT_EQ(patch_test_fn(), 1);

	KT_EXPECT_EQ(aarch64_insn_patch_text_nosync(fn, two), 0);
	KT_EXPECT_EQ(patch_test_fn(), 2);

	// A batch stops at its first bad address, keeping what it wrote.
	void *addrs[2] = {fn, (char *)fn + 5};
	u32 insns[2] = {three, aarch64_insn_gen_nop()};
	KT_EXPECT_EQ(aarch64_insn_patch_text(addrs, insns, 2), -EINVAL);
	KT_EXPECT_EQ(patch_test_fn(), 3);
	KT_EXPECT_EQ(aarch64_insn_patch_text(addrs, insns, 0), -EINVAL);

	void *back[1] = {fn};
	KT_EXPECT_EQ(aarch64_insn_patch_text(back, &one, 1), 0);
	KT_EXPECT_EQ(patch_test_fn(), 1);
}
