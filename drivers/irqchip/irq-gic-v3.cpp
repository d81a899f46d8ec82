// The Arm GICv3 driver: distributor, redistributors and CPU interface, the
// chip operations of wired interrupts (SGIs, PPIs, SPIs and their extended
// ranges), the domain, inter-processor interrupts, the root handler and the
// start-up from the device tree. No ITS and no GICv2.
#include <asm/io.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <asm/smp_plat.h>
#include <asm/sysreg.h>
#include <asm/traps.h>
#include <zorka/bug.h>
#include <zorka/cpu_pm.h>
#include <zorka/cpuhotplug.h>
#include <zorka/delay.h>
#include <zorka/errno.h>
#include <zorka/interrupt.h>
#include <zorka/irqchip.h>
#include <zorka/irqchip/arm-gic-v3.h>
#include <zorka/irqdomain.h>
#include <zorka/of_address.h>
#include <zorka/of_irq.h>
#include <zorka/percpu-defs.h>
#include <zorka/percpu.h>
#include <zorka/printk.h>
#include <zorka/ratelimit.h>
#include <zorka/slab.h>
#include <zorka/smp.h>

#undef pr_fmt
#define pr_fmt(fmt) "GICv3: " fmt

// The CPU-interface registers by encoding.
#define REG_ICC_IAR1_EL1 S3_0_C12_C12_0
#define REG_ICC_EOIR1_EL1 S3_0_C12_C12_1
#define REG_ICC_DIR_EL1 S3_0_C12_C11_1
#define REG_ICC_SGI1R_EL1 S3_0_C12_C11_5
#define REG_ICC_PMR_EL1 S3_0_C4_C6_0
#define REG_ICC_BPR1_EL1 S3_0_C12_C12_3
#define REG_ICC_CTLR_EL1 S3_0_C12_C12_4
#define REG_ICC_SRE_EL1 S3_0_C12_C12_5
#define REG_ICC_IGRPEN1_EL1 S3_0_C12_C12_7
#define REG_ICC_AP0R0_EL1 S3_0_C12_C8_4
#define REG_ICC_AP0R1_EL1 S3_0_C12_C8_5
#define REG_ICC_AP0R2_EL1 S3_0_C12_C8_6
#define REG_ICC_AP0R3_EL1 S3_0_C12_C8_7
#define REG_ICC_AP1R0_EL1 S3_0_C12_C9_0
#define REG_ICC_AP1R1_EL1 S3_0_C12_C9_1
#define REG_ICC_AP1R2_EL1 S3_0_C12_C9_2
#define REG_ICC_AP1R3_EL1 S3_0_C12_C9_3

#define read_sysreg_s(r) read_sysreg(r)
#define write_sysreg_s(v, r) write_sysreg(v, r)

namespace zorka {

namespace {

constexpr u64 GICV3_QUIRK_NO_WAKER = 1u << 0;
constexpr u64 GICV3_QUIRK_NO_TYPER2 = 1u << 1;

struct gic_chip_data {
	fwnode_handle *fwnode;
	void *dist_base;
	redist_region *redist_regions;
	rdists rdists_;
	irq_domain *domain;
	u64 redist_stride;
	u32 nr_redist_regions;
	u64 flags;
	bool has_rss;
	unsigned int ppi_nr;
	void **ppi_descs;
};

constinit gic_chip_data gic_data = {};
constinit u32 gic_line_nr = 0; // the line count (SPIs and the 32 private interrupts)

// EOI mode 1 (priority drop in the root handler, deactivation in the chip)
// until the probe finds the kernel did not enter at EL2.
constinit bool split_eoi_enabled = true;

// Whether each CPU interface implements the range selector.
DEFINE_PER_CPU(bool, has_rss);

constinit DEFINE_SPINLOCK(irq_controller_lock);
// RWP and WAKER time-outs: 10 messages per 5 seconds, shared.
constinit DEFINE_RATELIMIT_STATE(gic_ratelimit, 5 * HZ, 10);

inline void *gic_dist_base(const irq_data *) { return gic_data.dist_base; }
inline void *gic_data_rdist_rd_base() { return this_cpu_ptr(gic_data.rdists_.rdist)->rd_base; }
inline void *gic_data_rdist_sgi_base() { return (u8 *)gic_data_rdist_rd_base() + GICR_SGI_OFFSET; }

inline u64 cpu_mpidr_this() { return read_sysreg(mpidr_el1) & MPIDR_HWID_BITMASK; }

// ---- shared helpers ----

int gic_configure_irq(unsigned int irq, unsigned int type, void *base, void (*sync_access)())
{
	u32 confmask = 0x2u << ((irq % 16) * 2);
	u32 confoff = (irq / 16) * 4;
	int ret = 0;

	unsigned long flags;
	spin_lock_irqsave(&irq_controller_lock, flags);
	u32 val = readl_relaxed((u8 *)base + GICD_ICFGR + confoff);
	u32 oldval = val;
	if (type & IRQ_TYPE_LEVEL_MASK)
		val &= ~confmask;
	else if (type & IRQ_TYPE_EDGE_BOTH)
		val |= confmask;

	if (val == oldval) {
		spin_unlock_irqrestore(&irq_controller_lock, flags);
		return 0;
	}
	writel_relaxed(val, (u8 *)base + GICD_ICFGR + confoff);
	// The hardware may refuse the setting (a secure or fixed line).
	if (readl_relaxed((u8 *)base + GICD_ICFGR + confoff) != val)
		ret = -EINVAL;
	spin_unlock_irqrestore(&irq_controller_lock, flags);
	if (sync_access)
		sync_access();
	return ret;
}

void gic_dist_config(void *base, u32 gic_irqs, void (*sync_access)())
{
	u8 *b = (u8 *)base;
	for (u32 i = 32; i < gic_irqs; i += 16)
		writel_relaxed(0, b + GICD_ICFGR + i / 4);
	for (u32 i = 32; i < gic_irqs; i += 4)
		writel_relaxed(GICD_INT_DEF_PRI_X4, b + GICD_IPRIORITYR + i);
	for (u32 i = 32; i < gic_irqs; i += 32) {
		writel_relaxed(0xffffffffu, b + GICD_ICACTIVER + i / 8);
		writel_relaxed(0xffffffffu, b + GICD_ICENABLER + i / 8);
	}
	if (sync_access)
		sync_access();
}

void gic_cpu_config(void *base, u32 nr, void (*sync_access)())
{
	u8 *b = (u8 *)base;
	for (u32 i = 0; i < nr; i += 32) {
		writel_relaxed(0xffffffffu, b + GICD_ICACTIVER + i / 8);
		writel_relaxed(0xffffffffu, b + GICD_ICENABLER + i / 8);
	}
	for (u32 i = 0; i < nr; i += 4)
		writel_relaxed(GICD_INT_DEF_PRI_X4, b + GICD_IPRIORITYR + i);
	if (sync_access)
		sync_access();
}

struct gic_quirk {
	const char *desc;
	const char *compatible;
	bool (*init)(void *data);
	u32 iidr;
	u32 mask;
};

bool gic_enable_quirk_msm8996(void *data)
{
	((gic_chip_data *)data)->flags |= GICV3_QUIRK_NO_WAKER;
	return true;
}

bool gic_enable_quirk_hip06_07(void *data)
{
	auto *d = (gic_chip_data *)data;
	if (d->rdists_.gicd_typer & GICD_TYPER_ESPI) {
		d->rdists_.gicd_typer &= ~(3u << 8);
		return true;
	}
	return false;
}

bool gic_enable_quirk_cavium_38539(void *data)
{
	((gic_chip_data *)data)->flags |= GICV3_QUIRK_NO_TYPER2;
	return true;
}

constinit const gic_quirk gic_quirks[] = {
	{"GICv3: Qualcomm MSM8996 broken firmware", "qcom,msm8996-gic-v3", gic_enable_quirk_msm8996, 0, 0},
	{"GICv3: HIP06 erratum 161010803", nullptr, gic_enable_quirk_hip06_07, 0x0204043b, 0xffffffff},
	{"GICv3: HIP07 erratum 161010803", nullptr, gic_enable_quirk_hip06_07, 0x00000000, 0xffffffff},
	{"GICv3: Cavium erratum 38539", nullptr, gic_enable_quirk_cavium_38539, 0xa000034c, 0xe8f00fff},
	{nullptr, nullptr, nullptr, 0, 0},
};

void gic_enable_quirks(u32 iidr, const gic_quirk *quirks, void *data)
{
	for (; quirks->desc; quirks++) {
		if (quirks->compatible)
			continue;
		if (quirks->iidr != (quirks->mask & iidr))
			continue;
		if (quirks->init(data))
			printk(KERN_INFO "GIC: enabling workaround for %s\n", quirks->desc);
	}
}

void gic_enable_of_quirks(const device_node *np, const gic_quirk *quirks, void *data)
{
	for (; quirks->desc; quirks++) {
		if (!quirks->compatible || !of_device_is_compatible(np, quirks->compatible))
			continue;
		if (quirks->init(data))
			printk(KERN_INFO "GIC: enabling workaround for %s\n", quirks->desc);
	}
}

// ---- register-write-pending waits ----

void gic_do_wait_for_rwp(void *base, u32 bit)
{
	u32 count = 1000000; // about one second
	while (readl_relaxed(base) & bit) {
		if (!--count) {
			if (__ratelimit(&gic_ratelimit))
				pr_err("RWP timeout, gone fishing\n");
			return;
		}
		cpu_relax();
		__udelay(1);
	}
}

void gic_dist_wait_for_rwp() { gic_do_wait_for_rwp((u8 *)gic_data.dist_base + GICD_CTLR, GICD_CTLR_RWP); }
void gic_redist_wait_for_rwp() { gic_do_wait_for_rwp((u8 *)gic_data_rdist_rd_base() + GICR_CTLR, GICR_CTLR_RWP); }

// ---- per-interrupt frames ----

inline gic_intid_range get_intid_range(const irq_data *d) { return __get_intid_range(d->hwirq); }

inline bool gic_irq_in_rdist(const irq_data *d)
{
	switch (get_intid_range(d)) {
	case SGI_RANGE:
	case PPI_RANGE:
	case EPPI_RANGE:
		return true;
	default:
		return false;
	}
}

// The register offset and bit index of an interrupt in bank `offset`.
u32 convert_offset_index(const irq_data *d, u32 offset, u32 *index)
{
	switch (get_intid_range(d)) {
	case SGI_RANGE:
	case PPI_RANGE:
	case SPI_RANGE:
		*index = (u32)d->hwirq;
		return offset;
	case EPPI_RANGE:
		// The extended PPIs follow the 32 private ones in the SGI frame.
		*index = (u32)d->hwirq - 1056 + 32;
		return offset;
	case ESPI_RANGE:
		*index = (u32)d->hwirq - 4096;
		switch (offset) {
		case GICD_ISENABLER: return GICD_ISENABLERnE;
		case GICD_ICENABLER: return GICD_ICENABLERnE;
		case GICD_ISPENDR: return GICD_ISPENDRnE;
		case GICD_ICPENDR: return GICD_ICPENDRnE;
		case GICD_ISACTIVER: return GICD_ISACTIVERnE;
		case GICD_ICACTIVER: return GICD_ICACTIVERnE;
		case GICD_IPRIORITYR: return GICD_IPRIORITYRnE;
		case GICD_ICFGR: return GICD_ICFGRnE;
		case GICD_IROUTER: return GICD_IROUTERnE;
		default: break;
		}
		break;
	default:
		break;
	}
	WARN_ON(true);
	*index = (u32)d->hwirq;
	return offset;
}

int gic_peek_irq(const irq_data *d, u32 offset)
{
	u32 index;
	offset = convert_offset_index(d, offset, &index);
	u32 mask = 1u << (index % 32);
	void *base = gic_irq_in_rdist(d) ? gic_data_rdist_sgi_base() : gic_data.dist_base;
	return !!(readl_relaxed((u8 *)base + offset + (index / 32) * 4) & mask);
}

void gic_poke_irq(const irq_data *d, u32 offset)
{
	u32 index;
	offset = convert_offset_index(d, offset, &index);
	u32 mask = 1u << (index % 32);
	void *base;
	void (*rwp_wait)();
	if (gic_irq_in_rdist(d)) {
		base = gic_data_rdist_sgi_base();
		rwp_wait = gic_redist_wait_for_rwp;
	} else {
		base = gic_data.dist_base;
		rwp_wait = gic_dist_wait_for_rwp;
	}
	writel_relaxed(mask, (u8 *)base + offset + (index / 32) * 4);
	rwp_wait();
}

// ---- chip operations ----

void gic_mask_irq(irq_data *d) { gic_poke_irq(d, GICD_ICENABLER); }
void gic_unmask_irq(irq_data *d) { gic_poke_irq(d, GICD_ISENABLER); }

void gic_eoimode1_mask_irq(irq_data *d)
{
	gic_mask_irq(d);
	// A guest that never deactivates a forwarded line must not leave it
	// active.
	if (irqd_is_forwarded_to_vcpu(d))
		gic_poke_irq(d, GICD_ICACTIVER);
}

void gic_eoi_irq(irq_data *d)
{
	write_sysreg_s(d->hwirq, REG_ICC_EOIR1_EL1);
	isb();
}

void gic_eoimode1_eoi_irq(irq_data *d)
{
	// LPIs have no active state; the guest deactivates forwarded lines.
	if (d->hwirq >= 8192 || irqd_is_forwarded_to_vcpu(d))
		return;
	write_sysreg_s(d->hwirq, REG_ICC_DIR_EL1);
	isb();
}

int gic_retrigger(irq_data *d)
{
	if (d->hwirq >= 8192)
		return 0;
	gic_poke_irq(d, GICD_ISPENDR);
	return 1;
}

int gic_set_type(irq_data *d, unsigned int type)
{
	gic_intid_range range = get_intid_range(d);
	unsigned int irq = (unsigned int)d->hwirq;

	if (range == SGI_RANGE)
		return type != IRQ_TYPE_EDGE_RISING ? -EINVAL : 0;
	if ((range == SPI_RANGE || range == ESPI_RANGE) && type != IRQ_TYPE_LEVEL_HIGH &&
	    type != IRQ_TYPE_EDGE_RISING)
		return -EINVAL;

	void *base;
	void (*rwp_wait)();
	unsigned int index;
	if (gic_irq_in_rdist(d)) {
		base = gic_data_rdist_sgi_base();
		rwp_wait = gic_redist_wait_for_rwp;
		index = range == EPPI_RANGE ? irq - 1056 + 32 : irq;
	} else {
		base = gic_data.dist_base;
		rwp_wait = gic_dist_wait_for_rwp;
		if (range == ESPI_RANGE) {
			// The extended bank sits where ICFGRnE starts.
			base = (u8 *)base + GICD_ICFGRnE - GICD_ICFGR;
			index = irq - 4096;
		} else {
			index = irq;
		}
	}

	int ret = gic_configure_irq(index, type, base, rwp_wait);
	if (ret && (range == PPI_RANGE || range == EPPI_RANGE)) {
		pr_warn("GIC: PPI INTID%d is secure or misconfigured\n", irq);
		ret = 0;
	}
	return ret;
}

int gic_set_affinity(irq_data *d, const cpumask *mask_val, bool force)
{
	unsigned int cpu = force ? cpumask_first(mask_val) : cpumask_first_and(mask_val, cpu_online_mask);
	if (cpu >= nr_cpu_ids)
		return -EINVAL;
	if (gic_irq_in_rdist(d))
		return -EINVAL;

	u32 index;
	u32 offset = convert_offset_index(d, GICD_IROUTER, &index);
	void *reg = (u8 *)gic_dist_base(d) + offset + index * 8;

	bool enabled = gic_peek_irq(d, GICD_ISENABLER);
	if (enabled)
		gic_mask_irq(d);

	u64 val = gic_mpidr_to_affinity(cpu_logical_map(cpu));
	// The routing vendor hook is an attachment point; nothing is attached.
	writeq_relaxed(val, reg);

	if (enabled)
		gic_unmask_irq(d);
	else
		gic_dist_wait_for_rwp();

	cpumask one = {};
	cpumask_set_cpu(cpu, &one);
	irq_data_update_effective_affinity(d, &one);
	return IRQ_SET_MASK_OK_DONE;
}

int gic_irq_get_irqchip_state(irq_data *d, irqchip_irq_state which, bool *val)
{
	if (d->hwirq >= 8192)
		return -EINVAL;
	switch (which) {
	case IRQCHIP_STATE_PENDING:
		*val = gic_peek_irq(d, GICD_ISPENDR);
		break;
	case IRQCHIP_STATE_ACTIVE:
		*val = gic_peek_irq(d, GICD_ISACTIVER);
		break;
	case IRQCHIP_STATE_MASKED:
		*val = !gic_peek_irq(d, GICD_ISENABLER);
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

int gic_irq_set_irqchip_state(irq_data *d, irqchip_irq_state which, bool val)
{
	if (d->hwirq >= 8192)
		return -EINVAL;
	u32 reg;
	switch (which) {
	case IRQCHIP_STATE_PENDING:
		reg = val ? GICD_ISPENDR : GICD_ICPENDR;
		break;
	case IRQCHIP_STATE_ACTIVE:
		reg = val ? GICD_ISACTIVER : GICD_ICACTIVER;
		break;
	case IRQCHIP_STATE_MASKED:
		reg = val ? GICD_ICENABLER : GICD_ISENABLER;
		break;
	default:
		return -EINVAL;
	}
	gic_poke_irq(d, reg);
	return 0;
}

int gic_irq_set_vcpu_affinity(irq_data *d, void *vcpu)
{
	if (get_intid_range(d) == SGI_RANGE)
		return -EINVAL;
	if (vcpu)
		irqd_set(d, IRQD_FORWARDED_TO_VCPU);
	else
		irqd_clear(d, IRQD_FORWARDED_TO_VCPU);
	return 0;
}

// Pseudo-NMIs are not supported in this configuration.
int gic_irq_nmi_setup(irq_data *) { return -EINVAL; }
void gic_irq_nmi_teardown(irq_data *) { WARN_ON(true); }

void gic_ipi_send_mask(irq_data *d, const cpumask *mask)
{
	if (WARN_ON(d->hwirq >= 16))
		return;

	// Stores to memory are visible before the interrupt is raised.
	dsb(ishst);

	u64 mpidr[NR_CPUS];
	unsigned int n = 0;
	unsigned int cpu;
	for_each_cpu(cpu, mask)
		mpidr[n++] = cpu_logical_map(cpu);
	u64 sgi1r[NR_CPUS];
	unsigned int writes = gic_sgi_rounds(mpidr, n, (unsigned int)d->hwirq, sgi1r);
	for (unsigned int i = 0; i < writes; i++)
		write_sysreg_s(sgi1r[i], REG_ICC_SGI1R_EL1);
	isb();
}

constexpr irq_chip make_gic_chip(bool split)
{
	irq_chip c{};
	c.name = "GICv3";
	c.irq_mask = split ? gic_eoimode1_mask_irq : gic_mask_irq;
	c.irq_unmask = gic_unmask_irq;
	c.irq_eoi = split ? gic_eoimode1_eoi_irq : gic_eoi_irq;
	c.irq_set_affinity = gic_set_affinity;
	c.irq_retrigger = gic_retrigger;
	c.irq_set_type = gic_set_type;
	c.irq_get_irqchip_state = gic_irq_get_irqchip_state;
	c.irq_set_irqchip_state = gic_irq_set_irqchip_state;
	c.irq_set_vcpu_affinity = split ? gic_irq_set_vcpu_affinity : nullptr;
	c.ipi_send_mask = gic_ipi_send_mask;
	c.irq_nmi_setup = gic_irq_nmi_setup;
	c.irq_nmi_teardown = gic_irq_nmi_teardown;
	c.flags = IRQCHIP_SET_TYPE_MASKED | IRQCHIP_MASK_ON_SUSPEND | IRQCHIP_SKIP_SET_WAKE;
	return c;
}

constinit const irq_chip gicv3_irq_chip = make_gic_chip(false);
constinit const irq_chip gicv3_split_eoi_irq_chip = make_gic_chip(true);

// ---- domain ----

int gic_irq_domain_translate(irq_domain *, irq_fwspec *fwspec, unsigned long *hwirq, unsigned int *type)
{
	if (fwspec->param_count == 1 && fwspec->param[0] < 16) {
		*hwirq = fwspec->param[0];
		*type = IRQ_TYPE_EDGE_RISING;
		return 0;
	}

	if (is_of_node(fwspec->fwnode)) {
		if (fwspec->param_count < 3)
			return -EINVAL;
		switch (fwspec->param[0]) {
		case 0: // SPI
			*hwirq = fwspec->param[1] + 32;
			break;
		case 1: // PPI
			*hwirq = fwspec->param[1] + 16;
			break;
		case 2: // ESPI
			*hwirq = fwspec->param[1] + 4096;
			break;
		case 3: // EPPI
			*hwirq = fwspec->param[1] + 1056;
			break;
		case 0xa110c8ed: // LPI
			*hwirq = fwspec->param[1];
			break;
		case 0xa110c8ee: // partitioned PPI
			*hwirq = fwspec->param[1] < 16 ? fwspec->param[1] + 16 : fwspec->param[1] - 16 + 1056;
			break;
		default:
			return -EINVAL;
		}
		*type = fwspec->param[2] & IRQ_TYPE_SENSE_MASK;
		// A missing type is a description error, except for partitions.
		WARN_ON(*type == IRQ_TYPE_NONE && fwspec->param[0] != 0xa110c8ee);
		return 0;
	}

	if (fwspec->fwnode) {
		if (fwspec->param_count != 2)
			return -EINVAL;
		if (fwspec->param[0] < 16) {
			pr_err("[Firmware Bug]: Illegal GSI%d translation request\n", fwspec->param[0]);
			return -EINVAL;
		}
		*hwirq = fwspec->param[0];
		*type = fwspec->param[1];
		WARN_ON(*type == IRQ_TYPE_NONE);
		return 0;
	}
	return -EINVAL;
}

int gic_irq_domain_select(irq_domain *d, irq_fwspec *fwspec, irq_domain_bus_token)
{
	if (fwspec->fwnode != d->fwnode)
		return 0;
	if (!is_of_node(fwspec->fwnode))
		return 1;
	unsigned long hwirq;
	unsigned int type;
	int ret = gic_irq_domain_translate(d, fwspec, &hwirq, &type);
	if (WARN_ON_ONCE(ret))
		return 0;
	// PPI partitions are not described on the machines this runs on.
	return d == gic_data.domain;
}

int gic_irq_domain_map(irq_domain *d, unsigned int irq, irq_hw_number_t hw)
{
	const irq_chip *chip = split_eoi_enabled ? &gicv3_split_eoi_irq_chip : &gicv3_irq_chip;
	irq_data *irqd = irq_desc_get_irq_data(irq_to_desc(irq));

	switch (__get_intid_range(hw)) {
	case SGI_RANGE:
	case PPI_RANGE:
	case EPPI_RANGE:
		irq_set_percpu_devid(irq);
		irq_domain_set_info(d, irq, hw, chip, d->host_data, handle_percpu_devid_irq, nullptr, nullptr);
		break;
	case SPI_RANGE:
	case ESPI_RANGE:
		irq_domain_set_info(d, irq, hw, chip, d->host_data, handle_fasteoi_irq, nullptr, nullptr);
		irq_set_probe(irq);
		irqd_set_single_target(irqd);
		break;
	case LPI_RANGE:
		// LPIs come with the ITS, which this driver does not build.
		return -EPERM;
	default:
		return -EPERM;
	}
	irqd_set_handle_enforce_irqctx(irqd);
	return 0;
}

int gic_irq_domain_alloc(irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	auto *fwspec = (irq_fwspec *)arg;
	unsigned long hwirq;
	unsigned int type = IRQ_TYPE_NONE;
	int ret = gic_irq_domain_translate(domain, fwspec, &hwirq, &type);
	if (ret)
		return ret;
	for (unsigned int i = 0; i < nr_irqs; i++) {
		ret = gic_irq_domain_map(domain, virq + i, hwirq + i);
		if (ret)
			return ret;
	}
	return 0;
}

void gic_irq_domain_free(irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_data *d = irq_domain_get_irq_data(domain, virq + i);
		irq_set_handler(virq + i, nullptr);
		irq_domain_reset_irq_data(d);
	}
}

constexpr irq_domain_ops make_gic_domain_ops()
{
	irq_domain_ops ops{};
	ops.select = gic_irq_domain_select;
	ops.alloc = gic_irq_domain_alloc;
	ops.free = gic_irq_domain_free;
	ops.translate = gic_irq_domain_translate;
	return ops;
}

constinit const irq_domain_ops gic_irq_domain_ops = make_gic_domain_ops();

// ---- the root handler ----

// Warned once about an interrupt without a mapping.
constinit bool unexpected_warned = false;

void gic_handle_irq(pt_regs *regs)
{
	u32 irqnr = (u32)read_sysreg_s(REG_ICC_IAR1_EL1);
	dsb(sy);

	// 1020-1023: spurious or special, nothing to acknowledge.
	if ((irqnr & ~3u) == 1020)
		return;

	if (split_eoi_enabled)
		write_sysreg_s(irqnr, REG_ICC_EOIR1_EL1);
	isb();

	if (handle_domain_irq(gic_data.domain, irqnr, regs)) {
		if (!__atomic_exchange_n(&unexpected_warned, true, __ATOMIC_RELAXED))
			WARN(true, "Unexpected interrupt received!\n");
		// The abnormal wake-up reason is recorded by the suspend code.
		if (split_eoi_enabled) {
			if (irqnr < 8192) {
				write_sysreg_s(irqnr, REG_ICC_DIR_EL1);
				isb();
			}
		} else {
			write_sysreg_s(irqnr, REG_ICC_EOIR1_EL1);
			isb();
		}
	}
}

// ---- redistributors ----

int gic_iterate_rdists(int (*fn)(redist_region *, void *))
{
	int ret = -ENODEV;
	for (u32 i = 0; i < gic_data.nr_redist_regions; i++) {
		u8 *ptr = (u8 *)gic_data.redist_regions[i].redist_base;
		u32 reg = readl_relaxed(ptr + GICR_PIDR2) & GIC_PIDR2_ARCH_MASK;
		if (reg != GIC_PIDR2_ARCH_GICv3 && reg != GIC_PIDR2_ARCH_GICv4) {
			pr_warn("No redistributor present @%p\n", ptr);
			break;
		}
		u64 typer;
		do {
			typer = readq_relaxed(ptr + GICR_TYPER);
			ret = fn(gic_data.redist_regions + i, ptr);
			if (!ret)
				return 0;
			if (gic_data.redist_regions[i].single_redist)
				break;
			if (gic_data.redist_stride) {
				ptr += gic_data.redist_stride;
			} else {
				ptr += SZ_GICR_RD * 2;
				if (typer & GICR_TYPER_VLPIS)
					ptr += SZ_GICR_RD * 2;
			}
		} while (!(typer & GICR_TYPER_LAST));
	}
	return ret ? -ENODEV : 0;
}

int __gic_populate_rdist(redist_region *region, void *ptr)
{
	u64 mpidr = cpu_mpidr_this();
	u32 aff = gic_mpidr_to_typer_aff(mpidr);
	u64 typer = readq_relaxed((u8 *)ptr + GICR_TYPER);
	if ((typer >> 32) == aff) {
		redist_percpu *rd = this_cpu_ptr(gic_data.rdists_.rdist);
		u64 offset = (u64)((u8 *)ptr - (u8 *)region->redist_base);
		spin_lock_init(&rd->rd_lock);
		rd->rd_base = ptr;
		rd->phys_base = region->phys_base + offset;
		pr_info("CPU%d: found redistributor %lx region %d:%pa\n", smp_processor_id(), (unsigned long)mpidr,
			(int)(region - gic_data.redist_regions), &rd->phys_base);
		return 0;
	}
	return 1;
}

int __gic_update_rdist_properties(redist_region *, void *ptr)
{
	u64 typer = readq_relaxed((u8 *)ptr + GICR_TYPER);
	rdists &r = gic_data.rdists_;

	if ((typer & GICR_TYPER_VLPIS) && (typer & GICR_TYPER_RVPEID)) {
		u8 *vlpi = (u8 *)ptr + GICR_VLPI_OFFSET;
		if (readq_relaxed(vlpi + GICR_VPENDBASER) & (1UL << 63))
			writeq_relaxed(1UL << 61, vlpi + GICR_VPENDBASER);
		writeq_relaxed(readq_relaxed(vlpi + GICR_VPROPBASER) & ~(1UL << 63), vlpi + GICR_VPROPBASER);
	}

	r.has_vlpis &= !!(typer & GICR_TYPER_VLPIS);
	r.has_rvpeid &= !!(typer & GICR_TYPER_RVPEID);
	r.has_direct_lpi &= !!(typer & (GICR_TYPER_DirectLPIS | GICR_TYPER_RVPEID));
	r.has_vpend_valid_dirty &= !!(typer & GICR_TYPER_DIRTY);

	if (WARN_ON(r.has_rvpeid && !r.has_vlpis)) {
		r.has_vlpis = false;
		r.has_rvpeid = false;
		r.has_direct_lpi = false;
	}

	u32 ppinum = (u32)((typer >> 27) & 0x1f);
	u32 n = (ppinum == 1 || ppinum == 2) ? 16 + 32 * ppinum : 16;
	if (n < gic_data.ppi_nr)
		gic_data.ppi_nr = n;
	return 1;
}

void gic_enable_redist(bool enable)
{
	if (gic_data.flags & GICV3_QUIRK_NO_WAKER)
		return;

	u8 *rbase = (u8 *)gic_data_rdist_rd_base();
	u32 val = readl_relaxed(rbase + GICR_WAKER);
	if (enable)
		val &= ~GICR_WAKER_ProcessorSleep;
	else
		val |= GICR_WAKER_ProcessorSleep;
	writel_relaxed(val, rbase + GICR_WAKER);

	if (!enable) {
		val = readl_relaxed(rbase + GICR_WAKER);
		if (!(val & GICR_WAKER_ProcessorSleep))
			return; // no power management here
	}

	u32 count = 1000000; // about one second
	while (--count) {
		val = readl_relaxed(rbase + GICR_WAKER);
		if (enable ^ (bool)(val & GICR_WAKER_ChildrenAsleep))
			break;
		cpu_relax();
		__udelay(1);
	}
	if (!count && __ratelimit(&gic_ratelimit))
		pr_err("redistributor failed to %s...\n", enable ? "wakeup" : "sleep");
}

// ---- CPU interface ----

u32 gic_get_pribits()
{
	u32 pribits = (u32)((read_sysreg_s(REG_ICC_CTLR_EL1) & ICC_CTLR_EL1_PRI_BITS_MASK) >>
			    ICC_CTLR_EL1_PRI_BITS_SHIFT);
	return pribits + 1;
}

bool gic_has_group0()
{
	u64 old_pmr = read_sysreg_s(REG_ICC_PMR_EL1);
	u32 pribits = gic_get_pribits();
	write_sysreg_s(1u << (8 - pribits), REG_ICC_PMR_EL1);
	u64 val = read_sysreg_s(REG_ICC_PMR_EL1);
	write_sysreg_s(old_pmr, REG_ICC_PMR_EL1);
	return val != 0;
}

void gic_cpu_sys_reg_init()
{
	u64 sre = read_sysreg_s(REG_ICC_SRE_EL1);
	if (!(sre & ICC_SRE_EL1_SRE)) {
		write_sysreg_s(sre | ICC_SRE_EL1_SRE, REG_ICC_SRE_EL1);
		isb();
		if (!(read_sysreg_s(REG_ICC_SRE_EL1) & ICC_SRE_EL1_SRE))
			pr_err("GIC: unable to set SRE (disabled at EL2), panic ahead\n");
	}

	u32 pribits = gic_get_pribits();
	bool group0 = gic_has_group0();

	write_sysreg_s(DEFAULT_PMR_VALUE, REG_ICC_PMR_EL1);
	write_sysreg_s(0, REG_ICC_BPR1_EL1);
	write_sysreg_s(split_eoi_enabled ? ICC_CTLR_EL1_EOImode_drop : 0, REG_ICC_CTLR_EL1);
	isb();

	if (group0) {
		switch (pribits) {
		case 8:
		case 7:
			write_sysreg_s(0, REG_ICC_AP0R3_EL1);
			write_sysreg_s(0, REG_ICC_AP0R2_EL1);
			[[fallthrough]];
		case 6:
			write_sysreg_s(0, REG_ICC_AP0R1_EL1);
			[[fallthrough]];
		case 5:
		case 4:
			write_sysreg_s(0, REG_ICC_AP0R0_EL1);
			break;
		default:
			break;
		}
		isb();
	}
	switch (pribits) {
	case 8:
	case 7:
		write_sysreg_s(0, REG_ICC_AP1R3_EL1);
		write_sysreg_s(0, REG_ICC_AP1R2_EL1);
		[[fallthrough]];
	case 6:
		write_sysreg_s(0, REG_ICC_AP1R1_EL1);
		[[fallthrough]];
	case 5:
	case 4:
		write_sysreg_s(0, REG_ICC_AP1R0_EL1);
		break;
	default:
		break;
	}
	isb();

	write_sysreg_s(1, REG_ICC_IGRPEN1_EL1);
	isb();

	bool rss = read_sysreg_s(REG_ICC_CTLR_EL1) & ICC_CTLR_EL1_RSS;
	__this_cpu_write(has_rss, rss);

	// Targets with Aff0 of 16 or more need the range selector everywhere.
	unsigned int this_cpu = smp_processor_id();
	u64 this_mpidr = cpu_logical_map(this_cpu);
	u64 need_rss = (this_mpidr >> 4) & 0xf;
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		u64 mpidr = cpu_logical_map(cpu);
		need_rss |= (mpidr >> 4) & 0xf;
		bool have_rss = per_cpu(has_rss, cpu) && per_cpu(has_rss, this_cpu);
		if (need_rss && !have_rss)
			pr_crit("CPU%d (%lx) can't SGI CPU%d (%lx), no RSS\n", this_cpu, (unsigned long)this_mpidr,
				cpu, (unsigned long)mpidr);
	}
	if (need_rss && !gic_data.has_rss)
		printk_once(KERN_CRIT pr_fmt("RSS is required but GICD doesn't support it\n"));
}

void gic_cpu_init()
{
	if (gic_iterate_rdists(__gic_populate_rdist) == -ENODEV) {
		WARN(true, "CPU%d: mpidr %lx has no re-distributor!\n", smp_processor_id(),
		     (unsigned long)cpu_mpidr_this());
		return;
	}

	gic_enable_redist(true);

	if ((gic_data.ppi_nr > 16 || (gic_data.rdists_.gicd_typer & GICD_TYPER_ESPI)) &&
	    !(read_sysreg_s(REG_ICC_CTLR_EL1) & ICC_CTLR_EL1_ExtRange))
		WARN(true, "Distributor has extended ranges, but CPU%d doesn't\n", smp_processor_id());

	u8 *rbase = (u8 *)gic_data_rdist_sgi_base();
	for (u32 i = 0; i < 16 + gic_data.ppi_nr; i += 32)
		writel_relaxed(~0u, rbase + GICR_IGROUPR0 + i / 8);
	gic_cpu_config(rbase, 16 + gic_data.ppi_nr, gic_redist_wait_for_rwp);

	gic_cpu_sys_reg_init();
}

// ---- distributor ----

void gic_dist_init()
{
	u8 *base = (u8 *)gic_data.dist_base;

	writel_relaxed(0, base + GICD_CTLR);
	gic_dist_wait_for_rwp();

	for (u32 i = 32; i < gic_line_nr; i += 32)
		writel_relaxed(~0u, base + GICD_IGROUPR + i / 8);

	u32 espis = gicd_typer_espis(gic_data.rdists_.gicd_typer);
	for (u32 i = 0; i < espis; i += 32) {
		writel_relaxed(~0u, base + GICD_ICENABLERnE + i / 8);
		writel_relaxed(~0u, base + GICD_ICACTIVERnE + i / 8);
	}
	for (u32 i = 0; i < espis; i += 32)
		writel_relaxed(~0u, base + GICD_IGROUPRnE + i / 8);
	for (u32 i = 0; i < espis; i += 16)
		writel_relaxed(0, base + GICD_ICFGRnE + i / 4);
	for (u32 i = 0; i < espis; i += 4)
		writel_relaxed(GICD_INT_DEF_PRI_X4, base + GICD_IPRIORITYRnE + i);

	gic_dist_config(base, gic_line_nr, gic_dist_wait_for_rwp);

	u32 val = GICD_CTLR_ARE_NS | GICD_CTLR_ENABLE_G1A | GICD_CTLR_ENABLE_G1;
	if (gic_data.rdists_.gicd_typer2 & GICD_TYPER2_nASSGIcap) {
		pr_info("Enabling SGIs without active state\n");
		val |= GICD_CTLR_nASSGIreq;
	}
	writel_relaxed(val, base + GICD_CTLR);
	gic_dist_wait_for_rwp();

	// Every SPI goes to the boot CPU until its affinity is set.
	u64 affinity = gic_mpidr_to_affinity(cpu_mpidr_this());
	for (u32 i = 32; i < gic_line_nr; i++)
		writeq_relaxed(affinity, base + GICD_IROUTER + i * 8);
	for (u32 i = 0; i < espis; i++)
		writeq_relaxed(affinity, base + GICD_IROUTERnE + i * 8);
}

// ---- IPIs ----

void gic_smp_init()
{
	// CPUs brought up later set their interface up in this state.
	cpuhp_setup_state_nocalls(CPUHP_AP_IRQ_GIC_STARTING, "irqchip/arm/gicv3:starting", gic_starting_cpu,
				  nullptr);

	irq_fwspec sgi_fwspec = {};
	sgi_fwspec.fwnode = gic_data.fwnode;
	sgi_fwspec.param_count = 1;

	int base_sgi = __irq_domain_alloc_irqs(gic_data.domain, -1, 8, -1, &sgi_fwspec, false, nullptr);
	if (WARN_ON(base_sgi <= 0))
		return;
	set_smp_ipi_range(base_sgi, 8);
}

// ---- CPU power management ----

// With security disabled the non-secure side owns the redistributor, so it
// must put it to sleep and wake it itself; otherwise firmware does.
int gic_cpu_pm_notifier(notifier_block *, unsigned long cmd, void *)
{
	bool ds = readl_relaxed((u8 *)gic_data.dist_base + GICD_CTLR) & GICD_CTLR_DS;
	if (cmd == CPU_PM_EXIT) {
		if (ds)
			gic_enable_redist(true);
		gic_cpu_sys_reg_init();
	} else if (cmd == CPU_PM_ENTER && ds) {
		write_sysreg_s(0, REG_ICC_IGRPEN1_EL1);
		isb();
		gic_enable_redist(false);
	}
	return NOTIFY_OK;
}

constinit notifier_block gic_cpu_pm_notifier_block = {gic_cpu_pm_notifier, nullptr, 0};

bool gic_enable_quirks_and_split_mode()
{
	return cpu_boot_modes[0] == BOOT_CPU_MODE_EL2 && cpu_boot_modes[1] == BOOT_CPU_MODE_EL2;
}

int gic_init_bases(void *dist_base, redist_region *rdist_regs, u32 nr_redist_regions, u64 redist_stride,
		   fwnode_handle *handle)
{
	if (!gic_enable_quirks_and_split_mode())
		split_eoi_enabled = false;
	if (split_eoi_enabled)
		pr_info("GIC: Using split EOI/Deactivate mode\n");

	gic_data.fwnode = handle;
	gic_data.dist_base = dist_base;
	gic_data.redist_regions = rdist_regs;
	gic_data.nr_redist_regions = nr_redist_regions;
	gic_data.redist_stride = redist_stride;

	u32 typer = readl_relaxed((u8 *)gic_data.dist_base + GICD_TYPER);
	gic_data.rdists_.gicd_typer = typer;
	gic_enable_quirks(readl_relaxed((u8 *)gic_data.dist_base + GICD_IIDR), gic_quirks, &gic_data);
	typer = gic_data.rdists_.gicd_typer;

	gic_line_nr = gicd_typer_lines(typer);
	pr_info("%d SPIs implemented\n", gic_line_nr - 32);
	pr_info("%d Extended SPIs implemented\n", gicd_typer_espis(typer));

	if (!(gic_data.flags & GICV3_QUIRK_NO_TYPER2))
		gic_data.rdists_.gicd_typer2 = readl_relaxed((u8 *)gic_data.dist_base + GICD_TYPER2);

	gic_data.domain = irq_domain_create_tree(handle, &gic_irq_domain_ops, &gic_data);
	gic_data.rdists_.rdist = alloc_percpu(redist_percpu);
	gic_data.rdists_.has_rvpeid = true;
	gic_data.rdists_.has_vlpis = true;
	gic_data.rdists_.has_direct_lpi = true;
	gic_data.rdists_.has_vpend_valid_dirty = true;
	if (WARN_ON(!gic_data.domain) || WARN_ON(!gic_data.rdists_.rdist)) {
		if (gic_data.domain)
			irq_domain_remove(gic_data.domain);
		free_percpu(gic_data.rdists_.rdist);
		return -ENOMEM;
	}
	irq_domain_update_bus_token(gic_data.domain, DOMAIN_BUS_WIRED);

	gic_data.has_rss = !!(typer & GICD_TYPER_RSS);
	pr_info("Distributor has %sRange Selector support\n", gic_data.has_rss ? "" : "no ");

	// MBIs come with the message-based interrupt support, not built here.
	if (set_handle_irq(gic_handle_irq))
		pr_warn("a root IRQ handler was installed already\n");

	gic_data.ppi_nr = ~0u;
	gic_iterate_rdists(__gic_update_rdist_properties);
	// No redistributor answered.
	if (WARN_ON(gic_data.ppi_nr == ~0u))
		gic_data.ppi_nr = 0;
	pr_info("%d PPIs implemented\n", gic_data.ppi_nr);
	if (gic_data.rdists_.has_vlpis)
		pr_info("GICv4 features: %s%s%s\n", gic_data.rdists_.has_direct_lpi ? "DirectLPI " : "",
			gic_data.rdists_.has_rvpeid ? "RVPEID " : "",
			gic_data.rdists_.has_vpend_valid_dirty ? "Valid+Dirty " : "");

	gic_dist_init();
	gic_cpu_init();
	gic_smp_init();
	cpu_pm_register_notifier(&gic_cpu_pm_notifier_block);
	// System suspend comes with that framework.
	// LPIs and the ITS are not built: GICv2m frames are not looked for
	// either (QEMU's virt machine has an ITS instead).
	return 0;
}

int gic_validate_dist_version(void *dist_base)
{
	u32 reg = readl_relaxed((u8 *)dist_base + GICD_PIDR2) & GIC_PIDR2_ARCH_MASK;
	if (reg != GIC_PIDR2_ARCH_GICv3 && reg != GIC_PIDR2_ARCH_GICv4)
		return -ENODEV;
	return 0;
}

int gic_of_init(device_node *node, device_node *parent)
{
	(void)parent;
	void *dist_base = of_iomap(node, 0);
	if (!dist_base) {
		pr_err("%pOF: unable to map gic dist registers\n", node);
		return -ENXIO;
	}
	int err = gic_validate_dist_version(dist_base);
	if (err) {
		pr_err("%pOF: no distributor detected, giving up\n", node);
		iounmap(dist_base);
		return err;
	}

	u32 nr_redist_regions;
	if (of_property_read_u32(node, "#redistributor-regions", &nr_redist_regions))
		nr_redist_regions = 1;

	auto *rdist_regs = (redist_region *)kcalloc(nr_redist_regions, sizeof(redist_region), GFP_KERNEL);
	if (!rdist_regs) {
		iounmap(dist_base);
		return -ENOMEM;
	}
	for (u32 i = 0; i < nr_redist_regions; i++) {
		resource res;
		int ret = of_address_to_resource(node, 1 + (int)i, &res);
		rdist_regs[i].redist_base = ret ? nullptr : of_iomap(node, 1 + (int)i);
		if (ret || !rdist_regs[i].redist_base) {
			pr_err("%pOF: couldn't map region %d\n", node, i);
			kfree(rdist_regs);
			iounmap(dist_base);
			return -ENODEV;
		}
		rdist_regs[i].phys_base = res.start;
	}

	u64 redist_stride;
	if (of_property_read_u64(node, "redistributor-stride", &redist_stride))
		redist_stride = 0;

	gic_enable_of_quirks(node, gic_quirks, &gic_data);

	err = gic_init_bases(dist_base, rdist_regs, nr_redist_regions, redist_stride, of_fwnode_handle(node));
	if (err) {
		kfree(rdist_regs);
		iounmap(dist_base);
		return err;
	}
	// PPI partitions are not described on QEMU's virt machine; the
	// virtualisation information is published with the hypervisor.
	return 0;
}

} // namespace

int gic_starting_cpu(unsigned int cpu)
{
	(void)cpu;
	gic_cpu_init();
	return 0;
}

IRQCHIP_DECLARE(gic_v3, "arm,gic-v3", gic_of_init);

} // namespace zorka
