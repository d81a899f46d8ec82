// Committed-memory accounting (see include/zorka/mman.h).
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/gfp.h>
#include <zorka/init.h>
#include <zorka/mman.h>

namespace zorka {

constinit int sysctl_overcommit_memory = OVERCOMMIT_GUESS;
constinit int sysctl_overcommit_ratio = 50;
constinit unsigned long sysctl_overcommit_kbytes = 0;
constinit unsigned long sysctl_admin_reserve_kbytes = 1UL << 13;
constinit unsigned long sysctl_user_reserve_kbytes = 1UL << 17;
constinit percpu_counter vm_committed_as = {};
constinit s32 vm_committed_as_batch = 32;
constinit unsigned long total_swap_pages = 0;

namespace {

unsigned int present_cpus()
{
	// Every possible CPU is present on this machine.
	unsigned int n = cpumask_weight(cpu_possible_mask);
	return n ? n : 1;
}

} // namespace

unsigned long vm_commit_limit()
{
	unsigned long allowed;
	if (sysctl_overcommit_kbytes)
		allowed = sysctl_overcommit_kbytes >> 2;
	else
		allowed = totalram_pages() * (unsigned long)sysctl_overcommit_ratio / 100;
	return allowed + total_swap_pages;
}

unsigned long vm_memory_committed()
{
	return (unsigned long)percpu_counter_sum_positive(&vm_committed_as);
}

int __vm_enough_memory(mm_struct *mm, long pages, bool cap_sys_admin, unsigned long mm_total_vm)
{
	percpu_counter_add_batch(&vm_committed_as, pages, vm_committed_as_batch);
	if (sysctl_overcommit_memory == OVERCOMMIT_ALWAYS)
		return 0;
	if (sysctl_overcommit_memory == OVERCOMMIT_GUESS) {
		if ((unsigned long)pages > totalram_pages() + total_swap_pages)
			goto error;
		return 0;
	}
	{
		long allowed = (long)vm_commit_limit();
		if (!cap_sys_admin)
			allowed -= (long)(sysctl_admin_reserve_kbytes >> 2);
		if (mm) {
			long reserve = (long)(sysctl_user_reserve_kbytes >> 2);
			long share = (long)(mm_total_vm / 32);
			allowed -= share < reserve ? share : reserve;
		}
		if (percpu_counter_read_positive(&vm_committed_as) < allowed)
			return 0;
	}
error:
	vm_unacct_memory(pages);
	return -ENOMEM;
}

void mm_compute_batch(int overcommit_policy)
{
	unsigned int nr = present_cpus();
	u64 memsized_batch = totalram_pages() / nr / (overcommit_policy == OVERCOMMIT_NEVER ? 256 : 4);
	if (memsized_batch > 0x7fffffff)
		memsized_batch = 0x7fffffff;
	s32 batch = (s32)memsized_batch;
	if (batch < 32)
		batch = 32;
	if (batch < (s32)(2 * nr))
		batch = (s32)(2 * nr);
	vm_committed_as_batch = batch;
}

void sync_overcommit_as()
{
	percpu_counter_sync(&vm_committed_as);
}

int overcommit_policy_set(int policy)
{
	if (policy < OVERCOMMIT_GUESS || policy > OVERCOMMIT_NEVER)
		return -EINVAL;
	mm_compute_batch(policy);
	// Strict accounting reads the cheap count: fold every CPU's delta
	// first. Only this CPU runs code yet, so it folds them all.
	if (policy == OVERCOMMIT_NEVER)
		percpu_counter_set(&vm_committed_as, percpu_counter_sum(&vm_committed_as));
	__atomic_store_n(&sysctl_overcommit_memory, policy, __ATOMIC_RELAXED);
	return 0;
}

void overcommit_ratio_set(int ratio)
{
	sysctl_overcommit_ratio = ratio;
	sysctl_overcommit_kbytes = 0;
}

void overcommit_kbytes_set(unsigned long kbytes)
{
	sysctl_overcommit_kbytes = kbytes;
	sysctl_overcommit_ratio = 0;
}

asmlinkage int mm_compute_batch_init()
{
	mm_compute_batch(sysctl_overcommit_memory);
	return 0;
}
pure_initcall(mm_compute_batch_init);

asmlinkage int vm_committed_as_init()
{
	return percpu_counter_init(&vm_committed_as, 0, GFP_KERNEL);
}
core_initcall(vm_committed_as_init);

} // namespace zorka
