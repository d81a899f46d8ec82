// Live patching of single instructions in kernel text. The text is mapped
// read-only, so each write goes through a temporary writable alias of its
// page in the text-poke fixed-map slot.
#include <asm/cacheflush.h>
#include <asm/fixmap.h>
#include <asm/insn.h>
#include <asm/memory.h>
#include <asm/patching.h>
#include <asm/pgtable-hwdef.h>
#include <asm/processor.h>
#include <asm/sysreg.h>
#include <zorka/bug.h>
#include <zorka/cpu.h>
#include <zorka/cpumask.h>
#include <zorka/preempt.h>
#include <zorka/smp.h>
#include <zorka/errno.h>
#include <zorka/maccess.h>
#include <zorka/spinlock.h>

extern "C" char _stext[], _etext[], _sinittext[], _einittext[];

namespace zorka {

namespace {

constinit DEFINE_SPINLOCK(patch_lock);

bool in_range(unsigned long a, const char *start, const char *end)
{
	return a >= (unsigned long)start && a < (unsigned long)end;
}

// The physical address behind a text address: the image's own text (and
// its start-up text while that still exists). Module text lives in
// vmalloc space, which has no text to patch yet.
phys_addr_t patch_phys(unsigned long addr)
{
	if (in_range(addr, _stext, _etext) || in_range(addr, _sinittext, _einittext))
		return __pa_symbol(addr);
	BUG();
}

struct patch_params {
	void **addrs;
	u32 *insns;
	int cnt;
	int cpu_count; // atomic
	int ret;       // the patching CPU's result
	int left;      // atomic: CPUs done with this record
};

} // namespace

int aarch64_insn_write(void *addr, u32 insn)
{
	unsigned long flags;
	spin_lock_irqsave(&patch_lock, flags);
	phys_addr_t phys = patch_phys((unsigned long)addr);
	u32 *waddr = (u32 *)set_fixmap_offset(FIX_TEXT_POKE0, phys, PROT_KERNEL_RW);
	long ret = copy_to_kernel_nofault(waddr, &insn, AARCH64_INSN_SIZE);
	clear_fixmap(FIX_TEXT_POKE0);
	spin_unlock_irqrestore(&patch_lock, flags);
	return (int)ret;
}

int aarch64_insn_patch_text_nosync(void *addr, u32 insn)
{
	if ((unsigned long)addr & 3)
		return -EINVAL;
	int ret = aarch64_insn_write(addr, insn);
	if (ret == 0)
		caches_clean_inval_pou((unsigned long)addr, (unsigned long)addr + AARCH64_INSN_SIZE);
	return ret;
}

namespace {

int aarch64_insn_patch_text_cb(void *arg)
{
	auto *pp = (patch_params *)arg;
	int ret = 0;
	int online = (int)num_online_cpus();

	// The last CPU to arrive patches; the others wait for it to finish.
	if (__atomic_add_fetch(&pp->cpu_count, 1, __ATOMIC_ACQ_REL) == online) {
		for (int i = 0; ret == 0 && i < pp->cnt; i++)
			ret = aarch64_insn_patch_text_nosync(pp->addrs[i], pp->insns[i]);
		pp->ret = ret;
		// Released in every case, or the waiters would spin forever.
		__atomic_add_fetch(&pp->cpu_count, 1, __ATOMIC_RELEASE);
	} else {
		while (__atomic_load_n(&pp->cpu_count, __ATOMIC_ACQUIRE) <= online)
			__asm__ __volatile__("yield" ::: "memory");
		isb();
	}
	__atomic_add_fetch(&pp->left, 1, __ATOMIC_RELEASE);
	return ret;
}

// The other CPUs wait in the rendezvous with interrupts off.
void patch_text_ipi(void *arg)
{
	aarch64_insn_patch_text_cb(arg);
}

} // namespace

int aarch64_insn_patch_text(void **addrs, u32 *insns, int cnt)
{
	if (cnt <= 0)
		return -EINVAL;
	patch_params pp = {addrs, insns, cnt, 0, 0, 0};
	// Every online CPU must be inside the callback while the text changes,
	// so none executes a half-written sequence.
	cpus_read_lock();
	preempt_disable();
	smp_call_function(patch_text_ipi, &pp, 0);
	unsigned long flags;
	local_irq_save(flags);
	aarch64_insn_patch_text_cb(&pp);
	local_irq_restore(flags);
	// The record lives on this stack: wait until no CPU reads it.
	while (__atomic_load_n(&pp.left, __ATOMIC_ACQUIRE) < (int)num_online_cpus())
		cpu_relax();
	preempt_enable();
	cpus_read_unlock();
	return pp.ret;
}

} // namespace zorka
