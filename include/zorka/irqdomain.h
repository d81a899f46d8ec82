// Interrupt domains: hardware numbers of one controller to virtual numbers
// (kernel/irq/irqdomain.cpp), and hierarchies of them.
#pragma once

#include <zorka/fwnode.h>
#include <zorka/irq.h>
#include <zorka/list.h>
#include <zorka/mutex.h>
#include <zorka/radix-tree.h>
#include <zorka/types.h>

namespace zorka {

struct device_node;
struct irq_affinity_desc;

constexpr int IRQ_DOMAIN_IRQ_SPEC_PARAMS = 16;

// A controller node and the cells of one interrupt specifier.
struct irq_fwspec {
	fwnode_handle *fwnode;
	int param_count;
	u32 param[IRQ_DOMAIN_IRQ_SPEC_PARAMS];
};

enum irq_domain_bus_token {
	DOMAIN_BUS_ANY = 0,
	DOMAIN_BUS_WIRED = 1,
	DOMAIN_BUS_GENERIC_MSI = 2,
	DOMAIN_BUS_PCI_MSI = 3,
	DOMAIN_BUS_PLATFORM_MSI = 4,
	DOMAIN_BUS_NEXUS = 5,
	DOMAIN_BUS_IPI = 6,
	DOMAIN_BUS_FSL_MC_MSI = 7,
	DOMAIN_BUS_TI_SCI_INTA_MSI = 8,
	DOMAIN_BUS_WAKEUP = 9,
	DOMAIN_BUS_VMD_MSI = 10,
};

struct irq_domain;

struct irq_domain_ops {
	int (*match)(irq_domain *d, device_node *node, irq_domain_bus_token bus_token);
	int (*select)(irq_domain *d, irq_fwspec *fwspec, irq_domain_bus_token bus_token);
	int (*map)(irq_domain *d, unsigned int virq, irq_hw_number_t hw);
	void (*unmap)(irq_domain *d, unsigned int virq);
	int (*xlate)(irq_domain *d, device_node *node, const u32 *intspec, unsigned int intsize,
		     unsigned long *out_hwirq, unsigned int *out_type);
	int (*alloc)(irq_domain *d, unsigned int virq, unsigned int nr_irqs, void *arg);
	void (*free)(irq_domain *d, unsigned int virq, unsigned int nr_irqs);
	int (*activate)(irq_domain *d, irq_data *irqd, bool reserve);
	void (*deactivate)(irq_domain *d, irq_data *irq_data);
	int (*translate)(irq_domain *d, irq_fwspec *fwspec, unsigned long *out_hwirq, unsigned int *out_type);
};

extern const irq_domain_ops irq_domain_simple_ops;

// Domain flags.
constexpr unsigned int IRQ_DOMAIN_FLAG_HIERARCHY = 0x1;
constexpr unsigned int IRQ_DOMAIN_NAME_ALLOCATED = 0x2;
constexpr unsigned int IRQ_DOMAIN_FLAG_IPI_PER_CPU = 0x4;
constexpr unsigned int IRQ_DOMAIN_FLAG_IPI_SINGLE = 0x8;
constexpr unsigned int IRQ_DOMAIN_FLAG_MSI = 0x10;
constexpr unsigned int IRQ_DOMAIN_FLAG_MSI_REMAP = 0x20;
constexpr unsigned int IRQ_DOMAIN_MSI_NOMASK_QUIRK = 0x40;
constexpr unsigned int IRQ_DOMAIN_FLAG_NO_MAP = 0x80;
constexpr unsigned int IRQ_DOMAIN_FLAG_NONCORE = 0x10000;

struct irq_domain_chip_generic;

struct irq_domain {
	list_head link;
	const char *name;
	const irq_domain_ops *ops;
	void *host_data;
	unsigned int flags;
	unsigned int mapcount;
	fwnode_handle *fwnode;
	irq_domain_bus_token bus_token;
	irq_domain_chip_generic *gc;
	irq_domain *parent;
	u64 velmora_kabi_reserved1;
	u64 velmora_kabi_reserved2;
	u64 velmora_kabi_reserved3;
	u64 velmora_kabi_reserved4;
	irq_hw_number_t hwirq_max;
	unsigned int revmap_size;
	radix_tree_root revmap_tree;
	mutex revmap_mutex;
	irq_data *revmap[];
};

// A firmware node made up for a controller without one.
enum {
	IRQCHIP_FWNODE_REAL = 0,
	IRQCHIP_FWNODE_NAMED = 1,
	IRQCHIP_FWNODE_NAMED_ID = 2,
};

struct irqchip_fwid {
	fwnode_handle fwnode;
	unsigned int type;
	char *name;
	phys_addr_t *pa;
};

extern const fwnode_operations irqchip_fwnode_ops;
inline bool is_fwnode_irqchip(const fwnode_handle *fwnode)
{
	return fwnode && fwnode->ops == &irqchip_fwnode_ops;
}

fwnode_handle *__irq_domain_alloc_fwnode(unsigned int type, int id, const char *name, phys_addr_t *pa);
inline fwnode_handle *irq_domain_alloc_named_fwnode(const char *name)
{
	return __irq_domain_alloc_fwnode(IRQCHIP_FWNODE_NAMED, 0, name, nullptr);
}
inline fwnode_handle *irq_domain_alloc_named_id_fwnode(const char *name, int id)
{
	return __irq_domain_alloc_fwnode(IRQCHIP_FWNODE_NAMED_ID, id, name, nullptr);
}
void irq_domain_free_fwnode(fwnode_handle *fwnode);

// Registration.
irq_domain *__irq_domain_add(fwnode_handle *fwnode, unsigned int size, irq_hw_number_t hwirq_max,
			     int direct_max, const irq_domain_ops *ops, void *host_data);
inline irq_domain *irq_domain_create_linear(fwnode_handle *fwnode, unsigned int size,
					    const irq_domain_ops *ops, void *host_data)
{
	return __irq_domain_add(fwnode, size, size, 0, ops, host_data);
}
inline irq_domain *irq_domain_create_tree(fwnode_handle *fwnode, const irq_domain_ops *ops, void *host_data)
{
	return __irq_domain_add(fwnode, 0, ~0UL, 0, ops, host_data);
}
irq_domain *irq_domain_create_simple(fwnode_handle *fwnode, unsigned int size, unsigned int first_irq,
				     const irq_domain_ops *ops, void *host_data);
irq_domain *irq_domain_create_legacy(fwnode_handle *fwnode, unsigned int size, unsigned int first_irq,
				     irq_hw_number_t first_hwirq, const irq_domain_ops *ops, void *host_data);
irq_domain *irq_domain_add_legacy(device_node *of_node, unsigned int size, unsigned int first_irq,
				  irq_hw_number_t first_hwirq, const irq_domain_ops *ops, void *host_data);
irq_domain *irq_domain_create_hierarchy(irq_domain *parent, unsigned int flags, unsigned int size,
					fwnode_handle *fwnode, const irq_domain_ops *ops, void *host_data);
void irq_domain_remove(irq_domain *domain);
void irq_domain_update_bus_token(irq_domain *domain, irq_domain_bus_token bus_token);
void irq_set_default_host(irq_domain *domain);
irq_domain *irq_get_default_host();

irq_domain *irq_find_matching_fwspec(irq_fwspec *fwspec, irq_domain_bus_token bus_token);
irq_domain *irq_find_matching_fwnode(fwnode_handle *fwnode, irq_domain_bus_token bus_token);
bool irq_domain_check_msi_remap();
bool irq_domain_hierarchical_is_msi_remap(irq_domain *domain);

// Mapping and lookup.
int irq_domain_associate(irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq);
void irq_domain_associate_many(irq_domain *domain, unsigned int irq_base, irq_hw_number_t hwirq_base,
			       int count);
unsigned int irq_create_mapping_affinity(irq_domain *domain, irq_hw_number_t hwirq,
					 const irq_affinity_desc *affinity);
inline unsigned int irq_create_mapping(irq_domain *domain, irq_hw_number_t hwirq)
{
	return irq_create_mapping_affinity(domain, hwirq, nullptr);
}
int irq_domain_alloc_descs(int virq, unsigned int cnt, irq_hw_number_t hwirq, int node,
			   const irq_affinity_desc *affinity);
unsigned int irq_create_fwspec_mapping(irq_fwspec *fwspec);
void irq_dispose_mapping(unsigned int virq);
irq_desc *__irq_resolve_mapping(irq_domain *domain, irq_hw_number_t hwirq, unsigned int *irq);
inline unsigned int irq_find_mapping(irq_domain *domain, irq_hw_number_t hwirq)
{
	unsigned int irq;
	if (__irq_resolve_mapping(domain, hwirq, &irq))
		return irq;
	return 0;
}
inline irq_desc *irq_resolve_mapping(irq_domain *domain, irq_hw_number_t hwirq)
{
	return __irq_resolve_mapping(domain, hwirq, nullptr);
}

// Translations usable as a driver's xlate/translate.
int irq_domain_xlate_onecell(irq_domain *d, device_node *ctrlr, const u32 *intspec, unsigned int intsize,
			     unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_xlate_twocell(irq_domain *d, device_node *ctrlr, const u32 *intspec, unsigned int intsize,
			     unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_xlate_onetwocell(irq_domain *d, device_node *ctrlr, const u32 *intspec, unsigned int intsize,
				unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_translate_onecell(irq_domain *d, irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type);
int irq_domain_translate_twocell(irq_domain *d, irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type);

// Hierarchies.
int __irq_domain_alloc_irqs(irq_domain *domain, int irq_base, unsigned int nr_irqs, int node, void *arg,
			    bool realloc, const irq_affinity_desc *affinity);
inline int irq_domain_alloc_irqs(irq_domain *domain, unsigned int nr_irqs, int node, void *arg)
{
	return __irq_domain_alloc_irqs(domain, -1, nr_irqs, node, arg, false, nullptr);
}
int irq_domain_alloc_irqs_hierarchy(irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs, void *arg);
int irq_domain_alloc_irqs_parent(irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs, void *arg);
void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs);
void irq_domain_free_irqs_parent(irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs);
void irq_domain_free_irqs_common(irq_domain *domain, unsigned int virq, unsigned int nr_irqs);
void irq_domain_free_irqs_top(irq_domain *domain, unsigned int virq, unsigned int nr_irqs);
void irq_domain_reset_irq_data(irq_data *irq_data);
irq_data *irq_domain_get_irq_data(irq_domain *domain, unsigned int virq);
int irq_domain_set_hwirq_and_chip(irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq,
				  const irq_chip *chip, void *chip_data);
void irq_domain_set_info(irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq, const irq_chip *chip,
			 void *chip_data, irq_flow_handler_t handler, void *handler_data, const char *handler_name);
int irq_domain_disconnect_hierarchy(irq_domain *domain, unsigned int virq);
int irq_domain_activate_irq(irq_data *irq_data, bool reserve);
void irq_domain_deactivate_irq(irq_data *irq_data);
int irq_domain_push_irq(irq_domain *domain, int virq, void *arg);
int irq_domain_pop_irq(irq_domain *domain, int virq);

inline bool irq_domain_is_hierarchy(const irq_domain *domain)
{
	return domain->flags & IRQ_DOMAIN_FLAG_HIERARCHY;
}

} // namespace zorka
