// FP/SIMD register state: lazy save on switch, load on return to user
// space, and the kernel's own use of the unit. A task whose state is in SVE
// form (THREAD_FLAG_SVE) saves and loads its whole SVE block instead.
#include <asm/boot.h>
#include <asm/cpufeature.h>
#include <asm/fpsimd.h>
#include <asm/sysreg.h>
#include <zorka/bitmap.h>
#include <zorka/bitops.h>
#include <zorka/bug.h>
#include <zorka/cpu_pm.h>
#include <zorka/cpuhotplug.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/percpu-defs.h>
#include <zorka/preempt.h>
#include <zorka/sched.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/smp.h>
#include <zorka/spinlock.h>
#include <zorka/string.h>

namespace zorka {

DEFINE_PER_CPU(fpsimd_last_state_struct, fpsimd_loaded_state);
DEFINE_PER_CPU(bool, fpsimd_context_busy);

constinit unsigned long sve_vq_supported[SVE_VQ_MAX / 64];
constinit unsigned long sve_vq_partial[SVE_VQ_MAX / 64];
constinit unsigned int sve_max_vl = SVE_VL_MIN;
constinit unsigned int sve_max_guest_vl = SVE_VL_MIN;

namespace {

constinit int sve_default_length = -1;

constexpr unsigned int vq_to_bit(unsigned int vq) { return SVE_VQ_MAX - vq; }
constexpr unsigned int bit_to_vq(unsigned int bit) { return SVE_VQ_MAX - bit; }

constexpr u64 CPACR_EL1_ZEN_EL0EN = 1UL << 17;
constexpr u32 SYS_ZCR = SYS_ZCR_EL1;

void sve_set_vq(unsigned long vq_minus_1)
{
	u64 zcr = __read_sysreg_by_encoding(SYS_ZCR);
	u64 want = (zcr & ~(u64)ZCR_ELx_LEN_MASK) | vq_minus_1;
	if (want != zcr)
		__write_sysreg_by_encoding(SYS_ZCR, want);
}

void *sve_ffr(void *sve_state, unsigned int vl)
{
	return (u8 *)sve_state + sve_ffr_offset(sve_vq_from_vl(vl));
}

void __get_cpu_fpsimd_context()
{
	bool busy = __atomic_exchange_n(this_cpu_ptr(&fpsimd_context_busy), true, __ATOMIC_RELAXED);
	WARN_ON(busy);
}

void __put_cpu_fpsimd_context()
{
	bool busy = __atomic_exchange_n(this_cpu_ptr(&fpsimd_context_busy), false, __ATOMIC_RELAXED);
	WARN_ON(!busy);
}

// Bottom halves stay off while the context is owned (no soft interrupt
// may use the unit meanwhile).
void get_cpu_fpsimd_context()
{
	preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
	barrier();
	__get_cpu_fpsimd_context();
}

void put_cpu_fpsimd_context()
{
	__put_cpu_fpsimd_context();
	barrier();
	preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
}

} // namespace

void fpsimd_save()
{
	fpsimd_last_state_struct *last = this_cpu_ptr(&fpsimd_loaded_state);
	if (test_tsk_thread_flag(current, THREAD_FLAG_FOREIGN_FP))
		return;
	if (!last->st)
		return;
	if (system_supports_sve() && test_tsk_thread_flag(current, THREAD_FLAG_SVE)) {
		// Saved at another length the block would be garbage: the
		// task's state is lost (only kernel threads run so far, and
		// they have no signals to be killed with).
		if (WARN_ON(sve_get_vl() != last->sve_vl))
			return;
		sve_save_state(sve_ffr(last->sve_state, last->sve_vl), &last->st->fpsr);
		return;
	}
	fpsimd_save_state(last->st);
}

void fpsimd_bind_task_to_cpu()
{
	fpsimd_last_state_struct *last = this_cpu_ptr(&fpsimd_loaded_state);
	last->st = &current->thread.uw.fpsimd_state;
	last->sve_state = current->thread.sve_state;
	last->sve_vl = current->thread.sve_vl;
	current->thread.fpsimd_cpu = smp_processor_id();
	if (system_supports_sve()) {
		// EL0 SVE untrapped only for a task in SVE form; written only
		// on a change.
		u64 cpacr = __read_sysreg_by_encoding(SYS_CPACR_EL1);
		u64 want = test_tsk_thread_flag(current, THREAD_FLAG_SVE) ? cpacr | CPACR_EL1_ZEN_EL0EN
									  : cpacr & ~CPACR_EL1_ZEN_EL0EN;
		if (want != cpacr)
			__write_sysreg_by_encoding(SYS_CPACR_EL1, want);
	}
}

void task_fpsimd_load()
{
	thread_struct *t = &current->thread;
	if (system_supports_sve() && test_tsk_thread_flag(current, THREAD_FLAG_SVE)) {
		sve_load_state(sve_ffr(t->sve_state, t->sve_vl), &t->uw.fpsimd_state.fpsr,
			       sve_vq_from_vl(t->sve_vl) - 1);
		return;
	}
	fpsimd_load_state(&t->uw.fpsimd_state);
}

void fpsimd_thread_switch(task_struct *next)
{
	__get_cpu_fpsimd_context();
	fpsimd_save();
	// The registers hold next's state only if next was the last task bound
	// here and nothing has run on the unit since.
	bool wrong_task = this_cpu_ptr(&fpsimd_loaded_state)->st != &next->thread.uw.fpsimd_state;
	bool wrong_cpu = next->thread.fpsimd_cpu != smp_processor_id();
	if (wrong_task || wrong_cpu)
		set_tsk_thread_flag(next, THREAD_FLAG_FOREIGN_FP);
	else
		clear_tsk_thread_flag(next, THREAD_FLAG_FOREIGN_FP);
	__put_cpu_fpsimd_context();
}

void fpsimd_restore_current_state()
{
	get_cpu_fpsimd_context();
	if (test_and_clear_tsk_thread_flag(current, THREAD_FLAG_FOREIGN_FP)) {
		task_fpsimd_load();
		fpsimd_bind_task_to_cpu();
	}
	put_cpu_fpsimd_context();
}

void fpsimd_flush_task_state(task_struct *t)
{
	t->thread.fpsimd_cpu = FPSIMD_NO_CPU;
	set_tsk_thread_flag(t, THREAD_FLAG_FOREIGN_FP);
	barrier();
}

void fpsimd_preserve_current_state()
{
	get_cpu_fpsimd_context();
	fpsimd_save();
	put_cpu_fpsimd_context();
}

void fpsimd_save_and_flush_cpu_state()
{
	unsigned long flags;
	local_irq_save(flags);
	__get_cpu_fpsimd_context();
	fpsimd_save();
	this_cpu_ptr(&fpsimd_loaded_state)->st = nullptr;
	set_tsk_thread_flag(current, THREAD_FLAG_FOREIGN_FP);
	__put_cpu_fpsimd_context();
	local_irq_restore(flags);
}

void fpsimd_release_task(task_struct *t)
{
	kfree(t->thread.sve_state);
	t->thread.sve_state = nullptr;
}

bool system_supports_sve() { return cpus_have_cap(ARM64_SVE); }

unsigned long sve_state_size(const task_struct *task)
{
	return sve_state_size_vq(sve_vq_from_vl(task->thread.sve_vl));
}

void sve_alloc(task_struct *task)
{
	if (task->thread.sve_state) {
		memset(task->thread.sve_state, 0, sve_state_size(task));
		return;
	}
	task->thread.sve_state = kzalloc(sve_state_size(task), GFP_KERNEL);
}

namespace {

// The lengths this CPU supports: asking for VQ gives the largest supported
// length not above it, so the walk skips unsupported ones.
void sve_probe_vqs(unsigned long *map)
{
	memset(map, 0, SVE_VQ_MAX / 8);
	for (unsigned int vq = SVE_VQ_MAX; vq >= SVE_VQ_MIN; vq--) {
		sve_set_vq(vq - 1);
		vq = sve_vq_from_vl(sve_get_vl());
		__set_bit(vq_to_bit(vq), map);
	}
}

unsigned int sve_vl_of_bit(unsigned int bit) { return sve_vl_from_vq(bit_to_vq(bit)); }

} // namespace

void sve_init_vq_map()
{
	sve_probe_vqs(sve_vq_supported);
	memcpy(sve_vq_partial, sve_vq_supported, sizeof(sve_vq_partial));
}

void sve_update_vq_map()
{
	unsigned long tmp[SVE_VQ_MAX / 64];
	sve_probe_vqs(tmp);
	for (unsigned int i = 0; i < SVE_VQ_MAX / 64; i++) {
		sve_vq_supported[i] &= tmp[i];
		sve_vq_partial[i] |= tmp[i];
	}
}

int sve_verify_vq_map()
{
	unsigned long tmp[SVE_VQ_MAX / 64];
	sve_probe_vqs(tmp);

	for (unsigned int i = 0; i < SVE_VQ_MAX / 64; i++) {
		if (sve_vq_supported[i] & ~tmp[i]) {
			pr_warn("SVE: cpu%d: Required vector length(s) missing\n", smp_processor_id());
			return -EINVAL;
		}
	}
	if (cpu_boot_modes[0] != BOOT_CPU_MODE_EL2 || cpu_boot_modes[1] != BOOT_CPU_MODE_EL2)
		return 0;
	// Extra lengths matter only where a guest could be given them.
	for (unsigned int i = 0; i < SVE_VQ_MAX / 64; i++)
		tmp[i] &= ~sve_vq_supported[i];
	unsigned long b = find_last_bit(tmp, SVE_VQ_MAX);
	if (b >= SVE_VQ_MAX)
		return 0;
	if (sve_vl_of_bit((unsigned int)b) <= sve_max_guest_vl) {
		pr_warn("SVE: cpu%d: Unsupported vector length(s) present\n", smp_processor_id());
		return -EINVAL;
	}
	return 0;
}

unsigned int find_supported_vector_length(unsigned int vl)
{
	unsigned int max_vl = sve_max_vl;
	if (WARN_ON(!sve_vl_valid(vl)))
		vl = SVE_VL_MIN;
	if (WARN_ON(!sve_vl_valid(max_vl)))
		max_vl = SVE_VL_MIN;
	if (vl > max_vl)
		vl = max_vl;
	unsigned long bit = find_next_bit(sve_vq_supported, SVE_VQ_MAX, vq_to_bit(sve_vq_from_vl(vl)));
	return sve_vl_of_bit((unsigned int)bit);
}

int get_sve_default_vl() { return __atomic_load_n(&sve_default_length, __ATOMIC_RELAXED); }

void sve_setup()
{
	if (!system_supports_sve())
		return;
	// 128 bits is architecturally always there.
	if (WARN_ON(!test_bit(vq_to_bit(SVE_VQ_MIN), sve_vq_supported)))
		__set_bit(vq_to_bit(SVE_VQ_MIN), sve_vq_supported);

	u64 zcr = read_sanitised_ftr_reg(SYS_ZCR);
	sve_max_vl = sve_vl_from_vq((unsigned int)(zcr & ZCR_ELx_LEN_MASK) + 1);
	unsigned int supported = find_supported_vector_length(sve_max_vl);
	if (WARN_ON(sve_max_vl != supported))
		sve_max_vl = supported;
	__atomic_store_n(&sve_default_length, (int)find_supported_vector_length(64), __ATOMIC_RELAXED);

	unsigned long partial_only[SVE_VQ_MAX / 64];
	for (unsigned int i = 0; i < SVE_VQ_MAX / 64; i++)
		partial_only[i] = sve_vq_partial[i] & ~sve_vq_supported[i];
	unsigned long b = find_last_bit(partial_only, SVE_VQ_MAX);
	if (b >= SVE_VQ_MAX) {
		sve_max_guest_vl = SVE_VQ_MAX;
	} else if (WARN_ON(b == SVE_VQ_MAX - 1)) {
		sve_max_guest_vl = SVE_VQ_MIN;
	} else {
		// The length just below the smallest partly supported one.
		sve_max_guest_vl = sve_vl_of_bit((unsigned int)b + 1);
	}
	if (sve_max_guest_vl > sve_max_vl)
		sve_max_guest_vl = sve_max_vl;

	pr_info("SVE: maximum available vector length %u bytes per vector\n", sve_max_vl);
	pr_info("SVE: default vector length %u bytes per vector\n", get_sve_default_vl());
	if (sve_max_guest_vl < sve_max_vl)
		pr_warn("SVE: unvirtualisable vector lengths present\n");
}

bool may_use_simd()
{
	preempt_disable();
	bool busy = __atomic_load_n(this_cpu_ptr(&fpsimd_context_busy), __ATOMIC_RELAXED);
	preempt_enable_no_resched();
	return !(preempt_count() & (HARDIRQ_MASK | NMI_MASK)) && !irqs_disabled() && !busy;
}

void kernel_neon_begin()
{
	BUG_ON(!may_use_simd());
	get_cpu_fpsimd_context();
	// The interrupted task's registers go to its descriptor first.
	fpsimd_save();
	this_cpu_ptr(&fpsimd_loaded_state)->st = nullptr;
	set_tsk_thread_flag(current, THREAD_FLAG_FOREIGN_FP);
}

void kernel_neon_end()
{
	put_cpu_fpsimd_context();
}

// The dead CPU's registers are gone: nobody's state is live there.
int fpsimd_cpu_dead(unsigned int cpu)
{
	per_cpu_ptr(&fpsimd_loaded_state, cpu)->st = nullptr;
	return 0;
}

// A CPU about to lose its registers saves the live state; the lazy reload
// on the way out to user space restores it after.
int fpsimd_cpu_pm_notifier(notifier_block *, unsigned long cmd, void *)
{
	switch (cmd) {
	case CPU_PM_ENTER:
		fpsimd_save_and_flush_cpu_state();
		return NOTIFY_OK;
	case CPU_PM_EXIT:
		return NOTIFY_OK;
	default:
		return NOTIFY_DONE;
	}
}

namespace {
constinit notifier_block fpsimd_cpu_pm_notifier_block = {fpsimd_cpu_pm_notifier, nullptr, 0};
} // namespace

namespace {

constinit DEFINE_SPINLOCK(sve_vq_map_lock);

void sve_update_vq_map_on(void *)
{
	spin_guard g(&sve_vq_map_lock);
	sve_update_vq_map();
	// The probe leaves the shortest length in ZCR_EL1.
	sve_set_vq(ZCR_ELx_LEN_MASK);
}

// The boot CPUs' lengths: the boot CPU starts the maps, the others narrow
// and widen them.
void sve_probe_boot_cpus()
{
	preempt_disable();
	unsigned int cpu, self = smp_processor_id();
	sve_init_vq_map();
	sve_set_vq(ZCR_ELx_LEN_MASK);
	for_each_online_cpu(cpu)
		if (cpu != self)
			smp_call_function_single((int)cpu, sve_update_vq_map_on, nullptr, 1);
	preempt_enable();
	sve_setup();
}

} // namespace

extern "C" int fpsimd_init()
{
	if (system_supports_sve())
		sve_probe_boot_cpus();
	if (!cpus_have_cap(ARM64_HAS_NO_FPSIMD)) {
		cpu_pm_register_notifier(&fpsimd_cpu_pm_notifier_block);
		cpuhp_setup_state_nocalls(CPUHP_ARM64_FPSIMD_DEAD, "arm64/fpsimd:dead", nullptr,
					  fpsimd_cpu_dead);
	} else {
		pr_notice("Floating-point is not implemented\n");
	}
	return 0;
}
core_initcall(fpsimd_init);

} // namespace zorka
