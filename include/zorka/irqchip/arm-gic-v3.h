// The Arm GICv3: register frames, CPU-interface system registers and the
// driver's state (drivers/irqchip/irq-gic-v3.cpp).
#pragma once

#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

// Distributor.
constexpr u32 GICD_CTLR = 0x0000;
constexpr u32 GICD_TYPER = 0x0004;
constexpr u32 GICD_IIDR = 0x0008;
constexpr u32 GICD_TYPER2 = 0x000c;
constexpr u32 GICD_IGROUPR = 0x0080;
constexpr u32 GICD_ISENABLER = 0x0100;
constexpr u32 GICD_ICENABLER = 0x0180;
constexpr u32 GICD_ISPENDR = 0x0200;
constexpr u32 GICD_ICPENDR = 0x0280;
constexpr u32 GICD_ISACTIVER = 0x0300;
constexpr u32 GICD_ICACTIVER = 0x0380;
constexpr u32 GICD_IPRIORITYR = 0x0400;
constexpr u32 GICD_ICFGR = 0x0c00;
constexpr u32 GICD_IGROUPRnE = 0x1000;
constexpr u32 GICD_ISENABLERnE = 0x1200;
constexpr u32 GICD_ICENABLERnE = 0x1400;
constexpr u32 GICD_ISPENDRnE = 0x1600;
constexpr u32 GICD_ICPENDRnE = 0x1800;
constexpr u32 GICD_ISACTIVERnE = 0x1a00;
constexpr u32 GICD_ICACTIVERnE = 0x1c00;
constexpr u32 GICD_IPRIORITYRnE = 0x2000;
constexpr u32 GICD_ICFGRnE = 0x3000;
constexpr u32 GICD_IROUTER = 0x6000;
constexpr u32 GICD_IROUTERnE = 0x8000;
constexpr u32 GICD_PIDR2 = 0xffe8;

constexpr u32 GICD_CTLR_RWP = 1u << 31;
constexpr u32 GICD_CTLR_nASSGIreq = 1u << 8;
constexpr u32 GICD_CTLR_DS = 1u << 6;
constexpr u32 GICD_CTLR_ARE_NS = 1u << 4;
constexpr u32 GICD_CTLR_ENABLE_G1A = 1u << 1;
constexpr u32 GICD_CTLR_ENABLE_G1 = 1u << 0;
static_assert((GICD_CTLR_ARE_NS | GICD_CTLR_ENABLE_G1A | GICD_CTLR_ENABLE_G1) == 0x13);

constexpr u32 GICD_TYPER_RSS = 1u << 26;
constexpr u32 GICD_TYPER_LPIS = 1u << 17;
constexpr u32 GICD_TYPER_MBIS = 1u << 16;
constexpr u32 GICD_TYPER_ESPI = 1u << 8;
constexpr u32 GICD_TYPER2_nASSGIcap = 1u << 8;

// The line count: 32 * (ITLinesNumber + 1), at most 1020.
constexpr u32 gicd_typer_lines(u32 typer)
{
	u32 n = ((typer & 0x1f) + 1) * 32;
	return n < 1020 ? n : 1020;
}
// Extended SPIs: 32 * (ESPI_range + 1) when present.
constexpr u32 gicd_typer_espis(u32 typer)
{
	return (typer & GICD_TYPER_ESPI) ? 32 * (((typer >> 27) & 0x1f) + 1) : 0;
}
static_assert(gicd_typer_lines(8) == 288 && gicd_typer_lines(8) - 32 == 256);
static_assert(gicd_typer_lines(31) - 32 == 988);

// Redistributor: the RD frame, then the SGI frame 64 KiB above it.
constexpr u32 GICR_CTLR = 0x0000;
constexpr u32 GICR_TYPER = 0x0008;
constexpr u32 GICR_WAKER = 0x0014;
constexpr u32 GICR_PIDR2 = 0xffe8;
constexpr u32 GICR_CTLR_RWP = 1u << 3;
constexpr u32 GICR_WAKER_ProcessorSleep = 1u << 1;
constexpr u32 GICR_WAKER_ChildrenAsleep = 1u << 2;
constexpr u64 GICR_TYPER_VLPIS = 1u << 1;
constexpr u64 GICR_TYPER_DIRTY = 1u << 2;
constexpr u64 GICR_TYPER_DirectLPIS = 1u << 3;
constexpr u64 GICR_TYPER_LAST = 1u << 4;
constexpr u64 GICR_TYPER_RVPEID = 1u << 7;
constexpr u32 SZ_GICR_RD = 0x10000;
constexpr u32 GICR_SGI_OFFSET = 0x10000;
constexpr u32 GICR_VLPI_OFFSET = 0x20000;
constexpr u32 GICR_VPROPBASER = 0x0070;
constexpr u32 GICR_VPENDBASER = 0x0078;
constexpr u32 GICR_IGROUPR0 = GICD_IGROUPR;
constexpr u32 GICR_ISENABLER0 = GICD_ISENABLER;
constexpr u32 GICR_ICENABLER0 = GICD_ICENABLER;
constexpr u32 GICR_ICFGR0 = GICD_ICFGR;

// The architecture revision in PIDR2 bits 7:4.
constexpr u32 GIC_PIDR2_ARCH_MASK = 0xf0;
constexpr u32 GIC_PIDR2_ARCH_GICv3 = 0x30;
constexpr u32 GIC_PIDR2_ARCH_GICv4 = 0x40;

constexpr u32 GICD_INT_DEF_PRI = 0xa0;
constexpr u32 GICD_INT_DEF_PRI_X4 = 0xa0a0a0a0;
constexpr u32 DEFAULT_PMR_VALUE = 0xf0;

// ICC_CTLR_EL1
constexpr u64 ICC_CTLR_EL1_EOImode_drop = 1u << 1;
constexpr u64 ICC_CTLR_EL1_PRI_BITS_SHIFT = 8;
constexpr u64 ICC_CTLR_EL1_PRI_BITS_MASK = 0x7u << 8;
constexpr u64 ICC_CTLR_EL1_RSS = 1u << 18;
constexpr u64 ICC_CTLR_EL1_ExtRange = 1u << 19;

// ICC_SGI1R_EL1 fields.
constexpr unsigned int ICC_SGI1R_TARGET_LIST_SHIFT = 0;
constexpr unsigned int ICC_SGI1R_AFFINITY_1_SHIFT = 16;
constexpr unsigned int ICC_SGI1R_SGI_ID_SHIFT = 24;
constexpr unsigned int ICC_SGI1R_AFFINITY_2_SHIFT = 32;
constexpr unsigned int ICC_SGI1R_RS_SHIFT = 44;
constexpr unsigned int ICC_SGI1R_AFFINITY_3_SHIFT = 48;

// The ICC_SGI1R_EL1 value of one round: the targets (Aff0 bits) of one
// cluster, given by a member's MPIDR.
constexpr u64 gic_sgi1r_value(u64 cluster_mpidr, u16 tlist, unsigned int irq)
{
	u64 aff1 = (cluster_mpidr >> 8) & 0xff;
	u64 aff2 = (cluster_mpidr >> 16) & 0xff;
	u64 aff3 = (cluster_mpidr >> 32) & 0xff;
	u64 rs = (cluster_mpidr >> 4) & 0xf;
	return (u64)tlist << ICC_SGI1R_TARGET_LIST_SHIFT | aff1 << ICC_SGI1R_AFFINITY_1_SHIFT |
	       (u64)(irq & 0xf) << ICC_SGI1R_SGI_ID_SHIFT | aff2 << ICC_SGI1R_AFFINITY_2_SHIFT |
	       rs << ICC_SGI1R_RS_SHIFT | aff3 << ICC_SGI1R_AFFINITY_3_SHIFT;
}
static_assert(gic_sgi1r_value(0x100, 0x1, 3) == (0x1UL | 1UL << 16 | 3UL << 24));

// The ICC_SGI1R_EL1 writes that send SGI `irq` to the CPUs whose MPIDRs
// are mpidr[0..n), in CPU order: one write per run of CPUs of one cluster
// (MPIDR without Aff0 bits 3:0). Returns the number of writes in `out`.
constexpr unsigned int gic_sgi_rounds(const u64 *mpidr, unsigned int n, unsigned int irq, u64 *out)
{
	unsigned int writes = 0;
	for (unsigned int i = 0; i < n;) {
		u64 first = mpidr[i];
		u16 tlist = 0;
		for (; i < n && (mpidr[i] & ~0xfUL) == (first & ~0xfUL); i++)
			tlist = (u16)(tlist | 1u << (mpidr[i] & 0xf));
		out[writes++] = gic_sgi1r_value(first, tlist, irq);
	}
	return writes;
}

// CPUs 0x000, 0x001 and 0x100: two writes, list 0x3 in cluster 0, then
// list 0x1 with Aff1 1.
static_assert([] {
	const u64 mpidr[] = {0x000, 0x001, 0x100};
	u64 out[3] = {};
	return gic_sgi_rounds(mpidr, 3, 5, out) == 2 && out[0] == (0x3UL | 5UL << 24) &&
	       out[1] == (0x1UL | 1UL << 16 | 5UL << 24);
}());
// Aff0 of 16 or more needs the range selector: RS is Aff0 bits 7:4.
static_assert(gic_sgi1r_value(0x13, 1u << 3, 0) == ((1UL << 3) | 1UL << 44));

// The routing value of a CPU for GICD_IROUTER (targeted mode).
constexpr u64 gic_mpidr_to_affinity(u64 mpidr)
{
	return (((mpidr >> 32) & 0xff) << 32) | (mpidr & 0xffffff);
}

// The packed affinity GICR_TYPER bits 63:32 hold: Aff3.Aff2.Aff1.Aff0.
constexpr u32 gic_mpidr_to_typer_aff(u64 mpidr)
{
	return (u32)(((mpidr >> 32) & 0xff) << 24 | ((mpidr >> 16) & 0xff) << 16 | ((mpidr >> 8) & 0xff) << 8 |
		     (mpidr & 0xff));
}

// Interrupt ID ranges.
enum gic_intid_range {
	SGI_RANGE,
	PPI_RANGE,
	SPI_RANGE,
	EPPI_RANGE,
	ESPI_RANGE,
	LPI_RANGE,
	__INVALID_RANGE__
};

constexpr gic_intid_range __get_intid_range(unsigned long hwirq)
{
	if (hwirq >= 1056 && hwirq < 1120)
		return EPPI_RANGE;
	if (hwirq < 16)
		return SGI_RANGE;
	if (hwirq < 32)
		return PPI_RANGE;
	if (hwirq >= 8192 && hwirq < (1UL << 24))
		return LPI_RANGE;
	if (hwirq >= 4096 && hwirq < 5120)
		return ESPI_RANGE;
	if (hwirq >= 32 && hwirq < 1020)
		return SPI_RANGE;
	return __INVALID_RANGE__;
}
static_assert(__get_intid_range(1020) == __INVALID_RANGE__ && __get_intid_range(1055) == __INVALID_RANGE__);
static_assert(__get_intid_range(1120) == __INVALID_RANGE__ && __get_intid_range(4095) == __INVALID_RANGE__);

struct redist_region {
	void *redist_base;
	phys_addr_t phys_base;
	bool single_redist;
};

struct redist_percpu {
	raw_spinlock_t rd_lock;
	void *rd_base;
	void *pend_page;
	phys_addr_t phys_base;
	bool lpi_enabled;
	void *vpe_table_mask;
	void *vpe_l1_base;
};

struct rdists {
	redist_percpu *rdist; // per CPU
	phys_addr_t prop_table_pa;
	void *prop_table_va;
	u64 flags;
	u32 gicd_typer;
	u32 gicd_typer2;
	bool has_vlpis;
	bool has_rvpeid;
	bool has_direct_lpi;
	bool has_vpend_valid_dirty;
};

// The CPU-hotplug "starting" step of a CPU coming up: its redistributor,
// SGI/PPI defaults and CPU interface.
int gic_starting_cpu(unsigned int cpu);

} // namespace zorka
