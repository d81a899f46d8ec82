// Filling the pointer-hash key, and the boot options that weaken or switch
// off pointer hashing.
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/printk.h>
#include <zorka/random.h>
#include <zorka/sprintf.h>
#include <zorka/workqueue.h>

#include "pointer_hash.h"

namespace zorka {

namespace {

void fill_ptr_key()
{
	get_random_bytes(&pointer_hash_key, sizeof(pointer_hash_key));
	// Readers test the branch first: the key must be visible before it.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	static_branch_disable(&pointer_key_not_filled);
}

void enable_ptr_key_workfn(work_struct *)
{
	fill_ptr_key();
}

constinit work_struct pointer_key_fill_work = {
	{ (long)WORK_STRUCT_NO_POOL }, { &pointer_key_fill_work.entry, &pointer_key_fill_work.entry },
	enable_ptr_key_workfn,
};

// The random pool is ready; this may run in any context, so the key is
// filled from a work item.
void fill_random_ptr_key(random_ready_callback *)
{
	queue_work(system_unbound_wq, &pointer_key_fill_work);
}

constinit random_ready_callback random_ready = { { nullptr, nullptr }, fill_random_ptr_key, nullptr };

} // namespace

extern "C" int initialize_ptr_random()
{
	siphash_key_t key;
	int ret;

	// An architecture source would fill the key at once; there is none on
	// this platform.
	if (get_random_bytes_arch(&key, sizeof(key)) == sizeof(key)) {
		pointer_hash_key = key;
		__atomic_thread_fence(__ATOMIC_RELEASE);
		static_branch_disable(&pointer_key_not_filled);
		return 0;
	}
	ret = add_random_ready_callback(&random_ready);
	if (ret == -EALREADY) {
		fill_ptr_key();
		return 0;
	}
	return ret;
}
early_initcall(initialize_ptr_random);

int no_hash_pointers_enable(char *)
{
	if (no_hash_pointers)
		return 0;
	no_hash_pointers = true;

	pr_warn("**********************************************************\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** This system shows unhashed kernel memory addresses   **\n");
	pr_warn("** via the console, logs, and other interfaces. This    **\n");
	pr_warn("** might reduce the security of your system.            **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** If you see this message and you are not debugging    **\n");
	pr_warn("** the kernel, report this immediately to your system   **\n");
	pr_warn("** administrator!                                       **\n");
	pr_warn("**                                                      **\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**********************************************************\n");
	return 0;
}
early_param("no_hash_pointers", no_hash_pointers_enable);

int debug_boot_weak_hash_enable(char *)
{
	debug_boot_weak_hash = true;
	pr_info("debug_boot_weak_hash enabled\n");
	return 0;
}
early_param("debug_boot_weak_hash", debug_boot_weak_hash_enable);

} // namespace zorka
