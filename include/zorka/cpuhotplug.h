// CPU hotplug states: the numbered steps every CPU other than the boot CPU
// walks through on its way up (startup callbacks, in increasing order) and
// down (teardown callbacks, in decreasing order), and the registration of
// subsystems' callbacks at those steps.
#pragma once

#include <zorka/cpu.h>
#include <zorka/list.h>

namespace zorka {

enum cpuhp_state : int {
	CPUHP_INVALID = -1,
	CPUHP_OFFLINE = 0,
	CPUHP_CREATE_THREADS = 1,
	CPUHP_PERF_PREPARE = 2,
	CPUHP_PERF_X86_PREPARE = 3,
	CPUHP_PERF_X86_AMD_UNCORE_PREP = 4,
	CPUHP_PERF_POWER = 5,
	CPUHP_PERF_SUPERH = 6,
	CPUHP_X86_HPET_DEAD = 7,
	CPUHP_X86_APB_DEAD = 8,
	CPUHP_X86_MCE_DEAD = 9,
	CPUHP_VIRT_NET_DEAD = 10,
	CPUHP_SLUB_DEAD = 11,
	CPUHP_DEBUG_OBJ_DEAD = 12,
	CPUHP_MM_WRITEBACK_DEAD = 13,
	CPUHP_MM_DEMOTION_DEAD = 14,
	CPUHP_MM_VMSTAT_DEAD = 15,
	CPUHP_SOFTIRQ_DEAD = 16,
	CPUHP_NET_MVNETA_DEAD = 17,
	CPUHP_CPUIDLE_DEAD = 18,
	CPUHP_ARM64_FPSIMD_DEAD = 19,
	CPUHP_ARM_OMAP_WAKE_DEAD = 20,
	CPUHP_IRQ_POLL_DEAD = 21,
	CPUHP_BLOCK_SOFTIRQ_DEAD = 22,
	CPUHP_BIO_DEAD = 23,
	CPUHP_ACPI_CPUDRV_DEAD = 24,
	CPUHP_S390_PFAULT_DEAD = 25,
	CPUHP_BLK_MQ_DEAD = 26,
	CPUHP_FS_BUFF_DEAD = 27,
	CPUHP_PRINTK_DEAD = 28,
	CPUHP_MM_MEMCQ_DEAD = 29,
	CPUHP_XFS_DEAD = 30,
	CPUHP_PERCPU_CNT_DEAD = 31,
	CPUHP_RADIX_DEAD = 32,
	CPUHP_PAGE_ALLOC = 33,
	CPUHP_NET_DEV_DEAD = 34,
	CPUHP_PCI_XGENE_DEAD = 35,
	CPUHP_IOMMU_IOVA_DEAD = 36,
	CPUHP_LUSTRE_CFS_DEAD = 37,
	CPUHP_AP_ARM_CACHE_B15_RAC_DEAD = 38,
	CPUHP_PADATA_DEAD = 39,
	CPUHP_WORKQUEUE_PREP = 40,
	CPUHP_POWER_NUMA_PREPARE = 41,
	CPUHP_HRTIMERS_PREPARE = 42,
	CPUHP_PROFILE_PREPARE = 43,
	CPUHP_X2APIC_PREPARE = 44,
	CPUHP_SMPCFD_PREPARE = 45,
	CPUHP_RELAY_PREPARE = 46,
	CPUHP_SLAB_PREPARE = 47,
	CPUHP_MD_RAID5_PREPARE = 48,
	CPUHP_RCUTREE_PREP = 49,
	CPUHP_CPUIDLE_COUPLED_PREPARE = 50,
	CPUHP_POWERPC_PMAC_PREPARE = 51,
	CPUHP_POWERPC_MMU_CTX_PREPARE = 52,
	CPUHP_XEN_PREPARE = 53,
	CPUHP_XEN_EVTCHN_PREPARE = 54,
	CPUHP_ARM_SHMOBILE_SCU_PREPARE = 55,
	CPUHP_SH_SH3X_PREPARE = 56,
	CPUHP_NET_FLOW_PREPARE = 57,
	CPUHP_TOPOLOGY_PREPARE = 58,
	CPUHP_NET_IUCV_PREPARE = 59,
	CPUHP_ARM_BL_PREPARE = 60,
	CPUHP_TRACE_RB_PREPARE = 61,
	CPUHP_MM_ZS_PREPARE = 62,
	CPUHP_MM_ZSWP_MEM_PREPARE = 63,
	CPUHP_MM_ZSWP_POOL_PREPARE = 64,
	CPUHP_KVM_PPC_BOOK3S_PREPARE = 65,
	CPUHP_ZCOMP_PREPARE = 66,
	CPUHP_TIMERS_PREPARE = 67,
	CPUHP_MIPS_SOC_PREPARE = 68,
	CPUHP_BP_PREPARE_DYN = 69,
	CPUHP_BP_PREPARE_DYN_END = 89,
	CPUHP_BRINGUP_CPU = 90,
	CPUHP_AP_IDLE_DEAD = 91,
	CPUHP_AP_OFFLINE = 92,
	CPUHP_AP_SCHED_STARTING = 93,
	CPUHP_AP_RCUTREE_DYING = 94,
	CPUHP_AP_CPU_PM_STARTING = 95,
	CPUHP_AP_IRQ_GIC_STARTING = 96,
	CPUHP_AP_IRQ_HIP04_STARTING = 97,
	CPUHP_AP_IRQ_APPLE_AIC_STARTING = 98,
	CPUHP_AP_IRQ_ARMADA_XP_STARTING = 99,
	CPUHP_AP_IRQ_BCM2836_STARTING = 100,
	CPUHP_AP_IRQ_MIPS_GIC_STARTING = 101,
	CPUHP_AP_IRQ_RISCV_STARTING = 102,
	CPUHP_AP_IRQ_SIFIVE_PLIC_STARTING = 103,
	CPUHP_AP_ARM_MVEBU_COHERENCY = 104,
	CPUHP_AP_MICROCODE_LOADER = 105,
	CPUHP_AP_PERF_X86_AMD_UNCORE_STARTING = 106,
	CPUHP_AP_PERF_X86_STARTING = 107,
	CPUHP_AP_PERF_X86_AMD_IBS_STARTING = 108,
	CPUHP_AP_PERF_X86_CQM_STARTING = 109,
	CPUHP_AP_PERF_X86_CSTATE_STARTING = 110,
	CPUHP_AP_PERF_XTENSA_STARTING = 111,
	CPUHP_AP_MIPS_OP_LOONGSON3_STARTING = 112,
	CPUHP_AP_ARM_SDEI_STARTING = 113,
	CPUHP_AP_ARM_VFP_STARTING = 114,
	CPUHP_AP_ARM64_DEBUG_MONITORS_STARTING = 115,
	CPUHP_AP_PERF_ARM_HW_BREAKPOINT_STARTING = 116,
	CPUHP_AP_PERF_ARM_ACPI_STARTING = 117,
	CPUHP_AP_PERF_ARM_STARTING = 118,
	CPUHP_AP_ARM_L2X0_STARTING = 119,
	CPUHP_AP_EXYNOS4_MCT_TIMER_STARTING = 120,
	CPUHP_AP_ARM_ARCH_TIMER_STARTING = 121,
	CPUHP_AP_ARM_GLOBAL_TIMER_STARTING = 122,
	CPUHP_AP_JCORE_TIMER_STARTING = 123,
	CPUHP_AP_ARM_TWD_STARTING = 124,
	CPUHP_AP_QCOM_TIMER_STARTING = 125,
	CPUHP_AP_TEGRA_TIMER_STARTING = 126,
	CPUHP_AP_ARMADA_TIMER_STARTING = 127,
	CPUHP_AP_MARCO_TIMER_STARTING = 128,
	CPUHP_AP_MIPS_GIC_TIMER_STARTING = 129,
	CPUHP_AP_ARC_TIMER_STARTING = 130,
	CPUHP_AP_RISCV_TIMER_STARTING = 131,
	CPUHP_AP_CLINT_TIMER_STARTING = 132,
	CPUHP_AP_CSKY_TIMER_STARTING = 133,
	CPUHP_AP_TI_GP_TIMER_STARTING = 134,
	CPUHP_AP_HYPERV_TIMER_STARTING = 135,
	CPUHP_AP_KVM_STARTING = 136,
	CPUHP_AP_KVM_ARM_VGIC_INIT_STARTING = 137,
	CPUHP_AP_KVM_ARM_VGIC_STARTING = 138,
	CPUHP_AP_KVM_ARM_TIMER_STARTING = 139,
	CPUHP_AP_DUMMY_TIMER_STARTING = 140,
	CPUHP_AP_ARM_XEN_STARTING = 141,
	CPUHP_AP_ARM_CORESIGHT_STARTING = 142,
	CPUHP_AP_ARM_CORESIGHT_CTI_STARTING = 143,
	CPUHP_AP_ARM64_ISNDEP_STARTING = 144,
	CPUHP_AP_SMPCFD_DYING = 145,
	CPUHP_AP_X86_TBOOT_DYING = 146,
	CPUHP_AP_ARM_CACHE_B15_RAC_DYING = 147,
	CPUHP_AP_ONLINE = 148,
	CPUHP_TEARDOWN_CPU = 149,
	CPUHP_AP_ONLINE_IDLE = 150,
	CPUHP_AP_SCHED_WAIT_EMPTY = 151,
	CPUHP_AP_SMPBOOT_THREADS = 152,
	CPUHP_AP_X86_VDSO_VMA_ONLINE = 153,
	CPUHP_AP_IRQ_AFFINITY_ONLINE = 154,
	CPUHP_AP_BLK_MQ_ONLINE = 155,
	CPUHP_AP_ARM_MVEBU_SYNC_CLOCKS = 156,
	CPUHP_AP_X86_INTEL_EPB_ONLINE = 157,
	CPUHP_AP_PERF_ONLINE = 158,
	CPUHP_AP_PERF_X86_ONLINE = 159,
	CPUHP_AP_PERF_X86_UNCORE_ONLINE = 160,
	CPUHP_AP_PERF_X86_AMD_UNCORE_ONLINE = 161,
	CPUHP_AP_PERF_X86_AMD_POWER_ONLINE = 162,
	CPUHP_AP_PERF_X86_RAPL_ONLINE = 163,
	CPUHP_AP_PERF_X86_CQM_ONLINE = 164,
	CPUHP_AP_PERF_X86_CSTATE_ONLINE = 165,
	CPUHP_AP_PERF_X86_IDXD_ONLINE = 166,
	CPUHP_AP_PERF_S390_CF_ONLINE = 167,
	CPUHP_AP_PERF_S390_SF_ONLINE = 168,
	CPUHP_AP_PERF_ARM_CCI_ONLINE = 169,
	CPUHP_AP_PERF_ARM_CCN_ONLINE = 170,
	CPUHP_AP_PERF_ARM_HISI_DDRC_ONLINE = 171,
	CPUHP_AP_PERF_ARM_HISI_HHA_ONLINE = 172,
	CPUHP_AP_PERF_ARM_HISI_L3_ONLINE = 173,
	CPUHP_AP_PERF_ARM_HISI_PA_ONLINE = 174,
	CPUHP_AP_PERF_ARM_HISI_SLLC_ONLINE = 175,
	CPUHP_AP_PERF_ARM_L2X0_ONLINE = 176,
	CPUHP_AP_PERF_ARM_QCOM_L2_ONLINE = 177,
	CPUHP_AP_PERF_ARM_QCOM_L3_ONLINE = 178,
	CPUHP_AP_PERF_ARM_APM_XGENE_ONLINE = 179,
	CPUHP_AP_PERF_ARM_CAVIUM_TX2_UNCORE_ONLINE = 180,
	CPUHP_AP_PERF_POWERPC_NEST_IMC_ONLINE = 181,
	CPUHP_AP_PERF_POWERPC_CORE_IMC_ONLINE = 182,
	CPUHP_AP_PERF_POWERPC_THREAD_IMC_ONLINE = 183,
	CPUHP_AP_PERF_POWERPC_TRACE_IMC_ONLINE = 184,
	CPUHP_AP_PERF_POWERPC_HV_24x7_ONLINE = 185,
	CPUHP_AP_PERF_POWERPC_HV_GPCI_ONLINE = 186,
	CPUHP_AP_PERF_CSKY_ONLINE = 187,
	CPUHP_AP_WATCHDOG_ONLINE = 188,
	CPUHP_AP_WORKQUEUE_ONLINE = 189,
	CPUHP_AP_RCUTREE_ONLINE = 190,
	CPUHP_AP_BASE_CACHEINFO_ONLINE = 191,
	CPUHP_AP_ONLINE_DYN = 192,
	CPUHP_AP_ONLINE_DYN_END = 222,
	CPUHP_AP_MM_DEMOTION_ONLINE = 223,
	CPUHP_AP_X86_HPET_ONLINE = 224,
	CPUHP_AP_X86_KVM_CLK_ONLINE = 225,
	CPUHP_AP_DTPM_CPU_ONLINE = 226,
	CPUHP_AP_ACTIVE = 227,
	CPUHP_VELMORA_RESERVED_1 = 228,
	CPUHP_VELMORA_RESERVED_2 = 229,
	CPUHP_VELMORA_RESERVED_3 = 230,
	CPUHP_VELMORA_RESERVED_4 = 231,
	CPUHP_ONLINE = 232,
};

constexpr int CPUHP_NR_STATES = CPUHP_ONLINE + 1;
static_assert(CPUHP_ONLINE == 232);
static_assert(CPUHP_BRINGUP_CPU == 90 && CPUHP_AP_ONLINE == 148 && CPUHP_TEARDOWN_CPU == 149 &&
	      CPUHP_AP_ONLINE_IDLE == 150 && CPUHP_AP_ONLINE_DYN == 192 && CPUHP_AP_ACTIVE == 227);

using cpuhp_callback_t = int (*)(unsigned int cpu);
using cpuhp_multi_callback_t = int (*)(unsigned int cpu, hlist_node *node);

// Installs `startup`/`teardown` at `state` (or at the lowest free number of
// a dynamic range when `state` is CPUHP_BP_PREPARE_DYN or
// CPUHP_AP_ONLINE_DYN); with `invoke`, runs `startup` at once for every
// present CPU already past the step. 0, the allocated number for a dynamic
// request, or a negative error. The _cpuslocked form wants cpus_read_lock()
// held.
int __cpuhp_setup_state(cpuhp_state state, const char *name, bool invoke, cpuhp_callback_t startup,
			cpuhp_callback_t teardown, bool multi_instance);
int __cpuhp_setup_state_cpuslocked(cpuhp_state state, const char *name, bool invoke,
				   cpuhp_callback_t startup, cpuhp_callback_t teardown,
				   bool multi_instance);
// Removes a step's callbacks, running `teardown` first (single-instance
// steps, with `invoke`) for every present CPU past the step.
void __cpuhp_remove_state(cpuhp_state state, bool invoke);
void __cpuhp_remove_state_cpuslocked(cpuhp_state state, bool invoke);
// Instances of a multi-instance step.
int __cpuhp_state_add_instance(cpuhp_state state, hlist_node *node, bool invoke);
int __cpuhp_state_add_instance_cpuslocked(cpuhp_state state, hlist_node *node, bool invoke);
int __cpuhp_state_remove_instance(cpuhp_state state, hlist_node *node, bool invoke);

inline int cpuhp_setup_state(cpuhp_state state, const char *name, cpuhp_callback_t startup,
			     cpuhp_callback_t teardown)
{
	return __cpuhp_setup_state(state, name, true, startup, teardown, false);
}
inline int cpuhp_setup_state_cpuslocked(cpuhp_state state, const char *name, cpuhp_callback_t startup,
					cpuhp_callback_t teardown)
{
	return __cpuhp_setup_state_cpuslocked(state, name, true, startup, teardown, false);
}
inline int cpuhp_setup_state_nocalls(cpuhp_state state, const char *name, cpuhp_callback_t startup,
				     cpuhp_callback_t teardown)
{
	return __cpuhp_setup_state(state, name, false, startup, teardown, false);
}
inline int cpuhp_setup_state_nocalls_cpuslocked(cpuhp_state state, const char *name,
						cpuhp_callback_t startup, cpuhp_callback_t teardown)
{
	return __cpuhp_setup_state_cpuslocked(state, name, false, startup, teardown, false);
}
// Multi-instance steps carry their callbacks in the same slots, with the
// instance node as second argument; they are called as what they are.
inline cpuhp_callback_t cpuhp_multi_cb(cpuhp_multi_callback_t f)
{
	return reinterpret_cast<cpuhp_callback_t>(reinterpret_cast<void (*)()>(f));
}
inline int cpuhp_setup_state_multi(cpuhp_state state, const char *name, cpuhp_multi_callback_t startup,
				   cpuhp_multi_callback_t teardown)
{
	return __cpuhp_setup_state(state, name, false, cpuhp_multi_cb(startup),
				   cpuhp_multi_cb(teardown), true);
}
inline int cpuhp_state_add_instance(cpuhp_state state, hlist_node *node)
{
	return __cpuhp_state_add_instance(state, node, true);
}
inline int cpuhp_state_add_instance_nocalls(cpuhp_state state, hlist_node *node)
{
	return __cpuhp_state_add_instance(state, node, false);
}
inline int cpuhp_state_remove_instance(cpuhp_state state, hlist_node *node)
{
	return __cpuhp_state_remove_instance(state, node, true);
}
inline int cpuhp_state_remove_instance_nocalls(cpuhp_state state, hlist_node *node)
{
	return __cpuhp_state_remove_instance(state, node, false);
}
inline void cpuhp_remove_state(cpuhp_state state) { __cpuhp_remove_state(state, true); }
inline void cpuhp_remove_state_nocalls(cpuhp_state state) { __cpuhp_remove_state(state, false); }
inline void cpuhp_remove_multi_state(cpuhp_state state) { __cpuhp_remove_state(state, false); }

// The named step's name, or null for an unused one (the states listing).
const char *cpuhp_step_name(int state);
// A CPU's position: the last step passed, and where it is heading.
cpuhp_state cpuhp_get_state(unsigned int cpu);
cpuhp_state cpuhp_get_target(unsigned int cpu);
// Arms (or, with CPUHP_INVALID, disarms) a one-shot failure of step
// `fail` on `cpu`: -22 for steps that may not fail, or have no callback.
int cpuhp_set_fail(unsigned int cpu, int fail);

// Hooks of other subsystems at their steps. Each owner defines its own;
// until it does, kernel/cpu.cpp has a do-nothing stand-in.
int rcutree_prepare_cpu(unsigned int cpu);
int rcutree_dead_cpu(unsigned int cpu);
int rcutree_dying_cpu(unsigned int cpu);
int rcutree_online_cpu(unsigned int cpu);
int rcutree_offline_cpu(unsigned int cpu);
void rcu_cpu_starting(unsigned int cpu);
void rcu_report_dead(unsigned int cpu);
int workqueue_prepare_cpu(unsigned int cpu);
int workqueue_online_cpu(unsigned int cpu);
int workqueue_offline_cpu(unsigned int cpu);
int hrtimers_prepare_cpu(unsigned int cpu);
int hrtimers_dead_cpu(unsigned int cpu);
int timers_prepare_cpu(unsigned int cpu);
int timers_dead_cpu(unsigned int cpu);
int irq_affinity_online_cpu(unsigned int cpu);

} // namespace zorka
