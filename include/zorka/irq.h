// Interrupt lines as the controller drivers see them: the chip operations
// table, the per-level irq_data, the three flag words of a line and the
// setters through which drivers and domains install chip, flow handler,
// trigger type and private data (kernel/irq/chip.cpp).
//
// A line is named by its virtual number everywhere; operations look the
// descriptor up, lock it and act, and answer -EINVAL (or do nothing) for a
// number without a descriptor.
#pragma once

#include <zorka/compiler.h>
#include <zorka/cpumask.h>
#include <zorka/types.h>

namespace zorka {

struct irq_desc;
struct irq_data;
struct irq_domain;
struct irq_chip;
struct msi_desc;
struct msi_msg;
struct seq_file;
struct device;
struct module;
struct pt_regs;

using irq_hw_number_t = unsigned long;
using irq_flow_handler_t = void (*)(irq_desc *desc);

// Trigger types (the low 4 bits of the settings and state words).
constexpr unsigned int IRQ_TYPE_NONE = 0x0;
constexpr unsigned int IRQ_TYPE_EDGE_RISING = 0x1;
constexpr unsigned int IRQ_TYPE_EDGE_FALLING = 0x2;
constexpr unsigned int IRQ_TYPE_EDGE_BOTH = 0x3;
constexpr unsigned int IRQ_TYPE_LEVEL_HIGH = 0x4;
constexpr unsigned int IRQ_TYPE_LEVEL_LOW = 0x8;
constexpr unsigned int IRQ_TYPE_LEVEL_MASK = 0xc;
constexpr unsigned int IRQ_TYPE_SENSE_MASK = 0xf;
constexpr unsigned int IRQ_TYPE_DEFAULT = IRQ_TYPE_SENSE_MASK;
constexpr unsigned int IRQ_TYPE_PROBE = 0x10;

// Line settings (irq_desc::status_use_accessors).
constexpr unsigned int IRQ_LEVEL = 0x100;
constexpr unsigned int IRQ_PER_CPU = 0x200;
constexpr unsigned int IRQ_NOPROBE = 0x400;
constexpr unsigned int IRQ_NOREQUEST = 0x800;
constexpr unsigned int IRQ_NOAUTOEN = 0x1000;
constexpr unsigned int IRQ_NO_BALANCING = 0x2000;
constexpr unsigned int IRQ_MOVE_PCNTXT = 0x4000;
constexpr unsigned int IRQ_NESTED_THREAD = 0x8000;
constexpr unsigned int IRQ_NOTHREAD = 0x10000;
constexpr unsigned int IRQ_PER_CPU_DEVID = 0x20000;
constexpr unsigned int IRQ_IS_POLLED = 0x40000;
constexpr unsigned int IRQ_DISABLE_UNLAZY = 0x80000;
constexpr unsigned int IRQ_HIDDEN = 0x100000;
constexpr unsigned int IRQ_NO_DEBUG = 0x200000;
constexpr unsigned int IRQ_RAW = 0x400000;
// What irq_modify_status may change; a new line has all of them clear.
constexpr unsigned int _IRQF_MODIFY_MASK = 0x1fff0f;
constexpr unsigned int _IRQ_DEFAULT_INIT_FLAGS = 0;
static_assert(_IRQF_MODIFY_MASK ==
	      (IRQ_TYPE_SENSE_MASK | IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOAUTOEN | IRQ_MOVE_PCNTXT |
	       IRQ_LEVEL | IRQ_NO_BALANCING | IRQ_NESTED_THREAD | IRQ_NOTHREAD | IRQ_PER_CPU_DEVID |
	       IRQ_IS_POLLED | IRQ_DISABLE_UNLAZY | IRQ_HIDDEN | IRQ_PER_CPU));

// The IRQD state word (irq_common_data::state_use_accessors).
constexpr unsigned int IRQD_TRIGGER_MASK = 0xf;
constexpr unsigned int IRQD_SETAFFINITY_PENDING = 0x100;
constexpr unsigned int IRQD_ACTIVATED = 0x200;
constexpr unsigned int IRQD_NO_BALANCING = 0x400;
constexpr unsigned int IRQD_PER_CPU = 0x800;
constexpr unsigned int IRQD_AFFINITY_SET = 0x1000;
constexpr unsigned int IRQD_LEVEL = 0x2000;
constexpr unsigned int IRQD_WAKEUP_STATE = 0x4000;
constexpr unsigned int IRQD_MOVE_PCNTXT = 0x8000;
constexpr unsigned int IRQD_IRQ_DISABLED = 0x10000;
constexpr unsigned int IRQD_IRQ_MASKED = 0x20000;
constexpr unsigned int IRQD_IRQ_INPROGRESS = 0x40000;
constexpr unsigned int IRQD_WAKEUP_ARMED = 0x80000;
constexpr unsigned int IRQD_FORWARDED_TO_VCPU = 0x100000;
constexpr unsigned int IRQD_AFFINITY_MANAGED = 0x200000;
constexpr unsigned int IRQD_IRQ_STARTED = 0x400000;
constexpr unsigned int IRQD_MANAGED_SHUTDOWN = 0x800000;
constexpr unsigned int IRQD_SINGLE_TARGET = 0x1000000;
constexpr unsigned int IRQD_DEFAULT_TRIGGER_SET = 0x2000000;
constexpr unsigned int IRQD_CAN_RESERVE = 0x4000000;
constexpr unsigned int IRQD_MSI_NOMASK_QUIRK = 0x8000000;
constexpr unsigned int IRQD_HANDLE_ENFORCE_IRQCTX = 0x10000000;
constexpr unsigned int IRQD_AFFINITY_ON_ACTIVATE = 0x20000000;
constexpr unsigned int IRQD_IRQ_ENABLED_ON_SUSPEND = 0x40000000;

// Chip flags (irq_chip::flags).
constexpr unsigned long IRQCHIP_SET_TYPE_MASKED = 0x1;
constexpr unsigned long IRQCHIP_EOI_IF_HANDLED = 0x2;
constexpr unsigned long IRQCHIP_MASK_ON_SUSPEND = 0x4;
constexpr unsigned long IRQCHIP_ONOFFLINE_ENABLED = 0x8;
constexpr unsigned long IRQCHIP_SKIP_SET_WAKE = 0x10;
constexpr unsigned long IRQCHIP_ONESHOT_SAFE = 0x20;
constexpr unsigned long IRQCHIP_EOI_THREADED = 0x40;
constexpr unsigned long IRQCHIP_SUPPORTS_LEVEL_MSI = 0x80;
constexpr unsigned long IRQCHIP_SUPPORTS_NMI = 0x100;
constexpr unsigned long IRQCHIP_ENABLE_WAKEUP_ON_SUSPEND = 0x200;
constexpr unsigned long IRQCHIP_AFFINITY_PRE_STARTUP = 0x400;

// Results of irq_set_type and irq_set_affinity.
constexpr int IRQ_SET_MASK_OK = 0;
constexpr int IRQ_SET_MASK_OK_NOCOPY = 1;
constexpr int IRQ_SET_MASK_OK_DONE = 2;

// Internal controller states read and set through the hierarchy.
enum irqchip_irq_state {
	IRQCHIP_STATE_PENDING = 0,
	IRQCHIP_STATE_ACTIVE = 1,
	IRQCHIP_STATE_MASKED = 2,
	IRQCHIP_STATE_LINE_LEVEL = 3,
};

// Shared by every level of a hierarchy.
struct irq_common_data {
	u32 state_use_accessors;
	void *handler_data;
	msi_desc *msi_desc_;
	cpumask affinity;
	cpumask effective_affinity;
	unsigned int ipi_offset;
};

// One level of a line; the outermost is embedded in its descriptor.
struct irq_data {
	u32 mask;
	unsigned int irq;
	irq_hw_number_t hwirq;
	irq_common_data *common;
	irq_chip *chip;
	irq_domain *domain;
	irq_data *parent_data;
	void *chip_data;
};

struct irq_chip {
	device *parent_device;
	const char *name;
	unsigned int (*irq_startup)(irq_data *data);
	void (*irq_shutdown)(irq_data *data);
	void (*irq_enable)(irq_data *data);
	void (*irq_disable)(irq_data *data);
	void (*irq_ack)(irq_data *data);
	void (*irq_mask)(irq_data *data);
	void (*irq_mask_ack)(irq_data *data);
	void (*irq_unmask)(irq_data *data);
	void (*irq_eoi)(irq_data *data);
	int (*irq_set_affinity)(irq_data *data, const cpumask *dest, bool force);
	int (*irq_retrigger)(irq_data *data);
	int (*irq_set_type)(irq_data *data, unsigned int flow_type);
	int (*irq_set_wake)(irq_data *data, unsigned int on);
	void (*irq_bus_lock)(irq_data *data);
	void (*irq_bus_sync_unlock)(irq_data *data);
	void (*irq_cpu_online)(irq_data *data);
	void (*irq_cpu_offline)(irq_data *data);
	void (*irq_suspend)(irq_data *data);
	void (*irq_resume)(irq_data *data);
	void (*irq_pm_shutdown)(irq_data *data);
	void (*irq_calc_mask)(irq_data *data);
	void (*irq_print_chip)(irq_data *data, seq_file *p);
	int (*irq_request_resources)(irq_data *data);
	void (*irq_release_resources)(irq_data *data);
	void (*irq_compose_msi_msg)(irq_data *data, msi_msg *msg);
	void (*irq_write_msi_msg)(irq_data *data, msi_msg *msg);
	int (*irq_get_irqchip_state)(irq_data *data, irqchip_irq_state which, bool *state);
	int (*irq_set_irqchip_state)(irq_data *data, irqchip_irq_state which, bool state);
	int (*irq_set_vcpu_affinity)(irq_data *data, void *vcpu_info);
	void (*ipi_send_single)(irq_data *data, unsigned int cpu);
	void (*ipi_send_mask)(irq_data *data, const cpumask *dest);
	int (*irq_nmi_setup)(irq_data *data);
	void (*irq_nmi_teardown)(irq_data *data);
	unsigned long flags;
};

// The built-in chips: "none" for lines without a controller, "dummy" for
// lines that need no chip work.
extern const irq_chip no_irq_chip;
extern const irq_chip dummy_irq_chip;

// State-word accessors on an irq_data.
inline u32 irqd_get(const irq_data *d) { return __atomic_load_n(&d->common->state_use_accessors, __ATOMIC_RELAXED); }
inline void irqd_set(irq_data *d, u32 mask) { __atomic_fetch_or(&d->common->state_use_accessors, mask, __ATOMIC_RELAXED); }
inline void irqd_clear(irq_data *d, u32 mask) { __atomic_fetch_and(&d->common->state_use_accessors, ~mask, __ATOMIC_RELAXED); }
inline bool irqd_test(const irq_data *d, u32 mask) { return irqd_get(d) & mask; }

inline u32 irqd_get_trigger_type(const irq_data *d) { return irqd_get(d) & IRQD_TRIGGER_MASK; }
inline void irqd_set_trigger_type(irq_data *d, u32 type)
{
	u32 v = irqd_get(d);
	__atomic_store_n(&d->common->state_use_accessors, (v & ~IRQD_TRIGGER_MASK) | (type & IRQD_TRIGGER_MASK),
			 __ATOMIC_RELAXED);
	irqd_set(d, IRQD_DEFAULT_TRIGGER_SET);
}
inline bool irqd_irq_disabled(const irq_data *d) { return irqd_test(d, IRQD_IRQ_DISABLED); }
inline bool irqd_irq_masked(const irq_data *d) { return irqd_test(d, IRQD_IRQ_MASKED); }
inline bool irqd_irq_inprogress(const irq_data *d) { return irqd_test(d, IRQD_IRQ_INPROGRESS); }
inline bool irqd_is_per_cpu(const irq_data *d) { return irqd_test(d, IRQD_PER_CPU); }
inline bool irqd_is_level_type(const irq_data *d) { return irqd_test(d, IRQD_LEVEL); }
inline bool irqd_is_activated(const irq_data *d) { return irqd_test(d, IRQD_ACTIVATED); }
inline bool irqd_is_started(const irq_data *d) { return irqd_test(d, IRQD_IRQ_STARTED); }
inline bool irqd_affinity_is_managed(const irq_data *d) { return irqd_test(d, IRQD_AFFINITY_MANAGED); }
inline bool irqd_is_forwarded_to_vcpu(const irq_data *d) { return irqd_test(d, IRQD_FORWARDED_TO_VCPU); }
inline void irqd_set_single_target(irq_data *d) { irqd_set(d, IRQD_SINGLE_TARGET); }
inline void irqd_set_handle_enforce_irqctx(irq_data *d) { irqd_set(d, IRQD_HANDLE_ENFORCE_IRQCTX); }

inline irq_hw_number_t irqd_to_hwirq(const irq_data *d) { return d->hwirq; }
inline void *irq_data_get_irq_chip_data(const irq_data *d) { return d->chip_data; }
inline irq_chip *irq_data_get_irq_chip(const irq_data *d) { return d->chip; }
inline cpumask *irq_data_get_affinity_mask(irq_data *d) { return &d->common->affinity; }
inline cpumask *irq_data_get_effective_affinity_mask(irq_data *d) { return &d->common->effective_affinity; }
inline void irq_data_update_effective_affinity(irq_data *d, const cpumask *m)
{
	cpumask_copy(&d->common->effective_affinity, m);
}

// Setters (kernel/irq/chip.cpp).
// A CPU going down moves its interrupts to the CPUs left.
void irq_migrate_all_off_this_cpu();
int irq_set_chip(unsigned int irq, const irq_chip *chip);
int irq_set_irq_type(unsigned int irq, unsigned int type);
int irq_set_handler_data(unsigned int irq, void *data);
int irq_set_chip_data(unsigned int irq, void *data);
int irq_set_msi_desc_off(unsigned int irq_base, unsigned int irq_offset, msi_desc *entry);
int irq_set_msi_desc(unsigned int irq, msi_desc *entry);
void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name);
void irq_set_chip_and_handler_name(unsigned int irq, const irq_chip *chip, irq_flow_handler_t handle,
				   const char *name);
inline void irq_set_chip_and_handler(unsigned int irq, const irq_chip *chip, irq_flow_handler_t handle)
{
	irq_set_chip_and_handler_name(irq, chip, handle, nullptr);
}
inline void irq_set_handler(unsigned int irq, irq_flow_handler_t handle) { __irq_set_handler(irq, handle, 0, nullptr); }
void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data);
void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set);
inline void irq_set_status_flags(unsigned int irq, unsigned long set) { irq_modify_status(irq, 0, set); }
inline void irq_clear_status_flags(unsigned int irq, unsigned long clr) { irq_modify_status(irq, clr, 0); }
inline void irq_set_noprobe(unsigned int irq) { irq_modify_status(irq, 0, IRQ_NOPROBE); }
inline void irq_set_probe(unsigned int irq) { irq_modify_status(irq, IRQ_NOPROBE, 0); }
irq_data *irq_get_irq_data(unsigned int irq);
irq_chip *irq_get_chip(unsigned int irq);
void *irq_get_chip_data(unsigned int irq);
void *irq_get_handler_data(unsigned int irq);
u32 irq_get_trigger_type(unsigned int irq);

int irq_set_percpu_devid(unsigned int irq);
int irq_set_percpu_devid_partition(unsigned int irq, const cpumask *affinity);
int irq_get_percpu_devid_partition(unsigned int irq, cpumask *affinity);

// Flow handlers.
void handle_simple_irq(irq_desc *desc);
void handle_untracked_irq(irq_desc *desc);
void handle_level_irq(irq_desc *desc);
void handle_fasteoi_irq(irq_desc *desc);
void handle_fasteoi_ack_irq(irq_desc *desc);
void handle_fasteoi_mask_irq(irq_desc *desc);
void handle_edge_irq(irq_desc *desc);
void handle_fasteoi_nmi(irq_desc *desc);
void handle_percpu_irq(irq_desc *desc);
void handle_percpu_devid_irq(irq_desc *desc);
void handle_percpu_devid_fasteoi_nmi(irq_desc *desc);
void handle_nested_irq(unsigned int irq);
void handle_bad_irq(irq_desc *desc);

void irq_cpu_online();
void irq_cpu_offline();
int irq_chip_pm_get(irq_data *data);
int irq_chip_pm_put(irq_data *data);
int irq_chip_compose_msi_msg(irq_data *data, msi_msg *msg);

// Hierarchy pass-through operations (kernel/irq/chip.cpp).
void irq_chip_enable_parent(irq_data *data);
void irq_chip_disable_parent(irq_data *data);
void irq_chip_ack_parent(irq_data *data);
void irq_chip_mask_parent(irq_data *data);
void irq_chip_mask_ack_parent(irq_data *data);
void irq_chip_unmask_parent(irq_data *data);
void irq_chip_eoi_parent(irq_data *data);
int irq_chip_set_affinity_parent(irq_data *data, const cpumask *dest, bool force);
int irq_chip_set_type_parent(irq_data *data, unsigned int type);
int irq_chip_set_wake_parent(irq_data *data, unsigned int on);
int irq_chip_set_vcpu_affinity_parent(irq_data *data, void *vcpu_info);
int irq_chip_request_resources_parent(irq_data *data);
void irq_chip_release_resources_parent(irq_data *data);
int irq_chip_get_parent_state(irq_data *data, irqchip_irq_state which, bool *state);
int irq_chip_set_parent_state(irq_data *data, irqchip_irq_state which, bool val);
int irq_chip_retrigger_hierarchy(irq_data *data);

// Sending inter-processor interrupts through a line's chip.
int ipi_send_single(unsigned int virq, unsigned int cpu);
int ipi_send_mask(unsigned int virq, const cpumask *dest);
int __ipi_send_mask(irq_desc *desc, const cpumask *dest);
int __ipi_send_single(irq_desc *desc, unsigned int cpu);
// IPI domains: reserves lines for the CPUs of dest (first number or a
// negative error), releases some or all of them again, and names the
// hardware interrupt that reaches one CPU (all ones for none).
struct irq_domain;
int irq_reserve_ipi(irq_domain *domain, const cpumask *dest);
int irq_destroy_ipi(unsigned int irq, const cpumask *dest);
irq_hw_number_t ipi_get_hwirq(unsigned int irq, unsigned int cpu);

// The architecture's count of interrupts nobody could take.
extern unsigned long irq_err_count;
// The default CPU set of new lines.
extern cpumask irq_default_affinity;

} // namespace zorka
