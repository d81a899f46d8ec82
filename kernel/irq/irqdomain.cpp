// Interrupt domains: registration, lookup and mapping, and hierarchical
// allocation and activation.
#include <zorka/bug.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/of.h>
#include <zorka/printk.h>
#include <zorka/rcupdate.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

#include "internals.h"

namespace zorka {

namespace {

// The domain list (newest first), and the mutex of every mapping change.
constinit list_head irq_domain_list = LIST_HEAD_INIT(irq_domain_list);
constinit DEFINE_MUTEX(irq_domain_mutex);
constinit irq_domain *irq_default_domain = nullptr;
constinit int unknown_domains = 0; // atomic

const char *irqchip_fwnode_get_name(const fwnode_handle *fwnode)
{
	auto *fwid = container_of(fwnode, irqchip_fwid, fwnode);
	return fwid->name;
}

// The trim marker of a level whose domain ends the hierarchy above it.
irq_chip *const irq_chip_trim_marker = (irq_chip *)ERR_PTR(-ENOTCONN);

} // namespace

constinit const fwnode_operations irqchip_fwnode_ops = {
	.get = nullptr,
	.put = nullptr,
	.get_name = irqchip_fwnode_get_name,
};

namespace {

constexpr irq_domain_ops make_simple_ops()
{
	irq_domain_ops ops{};
	ops.xlate = irq_domain_xlate_onetwocell;
	return ops;
}

} // namespace

constinit const irq_domain_ops irq_domain_simple_ops = make_simple_ops();

fwnode_handle *__irq_domain_alloc_fwnode(unsigned int type, int id, const char *name, phys_addr_t *pa)
{
	auto *fwid = (irqchip_fwid *)kzalloc(sizeof(irqchip_fwid), GFP_KERNEL);
	char *n;
	switch (type) {
	case IRQCHIP_FWNODE_NAMED:
		n = kasprintf(GFP_KERNEL, "%s", name);
		break;
	case IRQCHIP_FWNODE_NAMED_ID:
		n = kasprintf(GFP_KERNEL, "%s-%d", name, id);
		break;
	default:
		n = kasprintf(GFP_KERNEL, "irqchip@%pa", pa);
		break;
	}
	if (!fwid || !n) {
		kfree(fwid);
		kfree(n);
		return nullptr;
	}
	fwid->type = type;
	fwid->name = n;
	fwid->pa = pa;
	fwnode_init(&fwid->fwnode, &irqchip_fwnode_ops);
	return &fwid->fwnode;
}

void irq_domain_free_fwnode(fwnode_handle *fwnode)
{
	if (WARN_ON(!is_fwnode_irqchip(fwnode)))
		return;
	auto *fwid = container_of(fwnode, irqchip_fwid, fwnode);
	kfree(fwid->name);
	kfree(fwid);
}

irq_domain *__irq_domain_add(fwnode_handle *fwnode, unsigned int size, irq_hw_number_t hwirq_max,
			     int direct_max, const irq_domain_ops *ops, void *host_data)
{
	if (WARN_ON(direct_max))
		return nullptr;

	auto *domain = (irq_domain *)kzalloc(sizeof(irq_domain) + sizeof(irq_data *) * size, GFP_KERNEL);
	if (!domain)
		return nullptr;

	if (is_fwnode_irqchip(fwnode)) {
		auto *fwid = container_of(fwnode, irqchip_fwid, fwnode);
		switch (fwid->type) {
		case IRQCHIP_FWNODE_NAMED:
		case IRQCHIP_FWNODE_NAMED_ID:
			domain->name = kstrdup(fwid->name, GFP_KERNEL);
			if (!domain->name) {
				kfree(domain);
				return nullptr;
			}
			domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
			break;
		default:
			domain->name = fwid->name;
			break;
		}
		domain->fwnode = fwnode;
	} else if (is_of_node(fwnode)) {
		// The node's full path, every '/' made a ':'.
		char path[256];
		of_node_full_path(to_of_node(fwnode), path, sizeof(path));
		char *name = kstrdup(path, GFP_KERNEL);
		if (!name) {
			kfree(domain);
			return nullptr;
		}
		for (char *p = name; *p; p++)
			if (*p == '/')
				*p = ':';
		domain->name = name;
		domain->fwnode = fwnode;
		domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	}

	if (!domain->name) {
		if (fwnode)
			pr_err("irq: Invalid fwnode type for irqdomain\n");
		domain->name = kasprintf(GFP_KERNEL, "unknown-%d",
					 __atomic_add_fetch(&unknown_domains, 1, __ATOMIC_RELAXED));
		if (!domain->name) {
			kfree(domain);
			return nullptr;
		}
		domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	}

	fwnode_handle_get(fwnode);
	fwnode_dev_initialized(fwnode, true);

	INIT_RADIX_TREE(&domain->revmap_tree, GFP_KERNEL);
	mutex_init(&domain->revmap_mutex);
	domain->ops = ops;
	domain->host_data = host_data;
	domain->hwirq_max = hwirq_max;
	domain->revmap_size = size;
	if (ops->alloc)
		domain->flags |= IRQ_DOMAIN_FLAG_HIERARCHY;

	mutex_guard g(&irq_domain_mutex);
	list_add(&domain->link, &irq_domain_list);
	return domain;
}

void irq_domain_remove(irq_domain *domain)
{
	{
		mutex_guard g(&irq_domain_mutex);
		WARN_ON(!radix_tree_empty(&domain->revmap_tree));
		list_del(&domain->link);
		if (irq_default_domain == domain)
			irq_default_domain = nullptr;
	}
	fwnode_dev_initialized(domain->fwnode, false);
	fwnode_handle_put(domain->fwnode);
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree(domain->name);
	kfree(domain);
}

void irq_domain_update_bus_token(irq_domain *domain, irq_domain_bus_token bus_token)
{
	if (domain->bus_token == bus_token)
		return;
	mutex_guard g(&irq_domain_mutex);
	domain->bus_token = bus_token;
	char *name = kasprintf(GFP_KERNEL, "%s-%d", domain->name, (int)bus_token);
	if (!name)
		return;
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree(domain->name);
	else
		domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	domain->name = name;
}

irq_domain *irq_domain_create_simple(fwnode_handle *fwnode, unsigned int size, unsigned int first_irq,
				     const irq_domain_ops *ops, void *host_data)
{
	irq_domain *domain = __irq_domain_add(fwnode, size, size, 0, ops, host_data);
	if (!domain)
		return nullptr;
	if (first_irq > 0) {
		int rc = irq_alloc_descs((int)first_irq, first_irq, size, 0);
		if (rc < 0)
			pr_info("irq: Cannot allocate irq_descs @ IRQ%d, assuming pre-allocated\n", first_irq);
		irq_domain_associate_many(domain, first_irq, 0, (int)size);
	}
	return domain;
}

irq_domain *irq_domain_create_legacy(fwnode_handle *fwnode, unsigned int size, unsigned int first_irq,
				     irq_hw_number_t first_hwirq, const irq_domain_ops *ops, void *host_data)
{
	irq_domain *domain = __irq_domain_add(fwnode, (unsigned int)first_hwirq + size,
					      first_hwirq + size, 0, ops, host_data);
	if (domain)
		irq_domain_associate_many(domain, first_irq, first_hwirq, (int)size);
	return domain;
}

irq_domain *irq_domain_add_legacy(device_node *of_node, unsigned int size, unsigned int first_irq,
				  irq_hw_number_t first_hwirq, const irq_domain_ops *ops, void *host_data)
{
	return irq_domain_create_legacy(of_fwnode_handle(of_node), size, first_irq, first_hwirq, ops, host_data);
}

irq_domain *irq_domain_create_hierarchy(irq_domain *parent, unsigned int flags, unsigned int size,
					fwnode_handle *fwnode, const irq_domain_ops *ops, void *host_data)
{
	irq_domain *domain = size ? irq_domain_create_linear(fwnode, size, ops, host_data)
				  : irq_domain_create_tree(fwnode, ops, host_data);
	if (domain) {
		domain->parent = parent;
		domain->flags |= flags;
	}
	return domain;
}

void irq_set_default_host(irq_domain *domain) { irq_default_domain = domain; }
irq_domain *irq_get_default_host() { return irq_default_domain; }

irq_domain *irq_find_matching_fwspec(irq_fwspec *fwspec, irq_domain_bus_token bus_token)
{
	fwnode_handle *fwnode = fwspec->fwnode;
	irq_domain *found = nullptr;

	mutex_guard g(&irq_domain_mutex);
	irq_domain *h;
	list_for_each_entry(h, &irq_domain_list, link) {
		int rc;
		if (h->ops->select && fwspec->param_count)
			rc = h->ops->select(h, fwspec, bus_token);
		else if (h->ops->match)
			rc = h->ops->match(h, to_of_node(fwnode), bus_token);
		else
			rc = fwnode != nullptr && h->fwnode == fwnode &&
			     (bus_token == DOMAIN_BUS_ANY || h->bus_token == bus_token);
		if (rc) {
			found = h;
			break;
		}
	}
	return found;
}

irq_domain *irq_find_matching_fwnode(fwnode_handle *fwnode, irq_domain_bus_token bus_token)
{
	irq_fwspec fwspec = {};
	fwspec.fwnode = fwnode;
	fwspec.param_count = 0;
	return irq_find_matching_fwspec(&fwspec, bus_token);
}

bool irq_domain_hierarchical_is_msi_remap(irq_domain *domain)
{
	for (; domain; domain = domain->parent)
		if (domain->flags & IRQ_DOMAIN_FLAG_MSI_REMAP)
			return true;
	return false;
}

bool irq_domain_check_msi_remap()
{
	mutex_guard g(&irq_domain_mutex);
	irq_domain *h;
	list_for_each_entry(h, &irq_domain_list, link) {
		if ((h->flags & IRQ_DOMAIN_FLAG_MSI) && !irq_domain_hierarchical_is_msi_remap(h))
			return false;
	}
	return true;
}

// ---- reverse maps ----

namespace {

void irq_domain_set_mapping(irq_domain *domain, irq_hw_number_t hwirq, irq_data *irq_data)
{
	mutex_guard g(&domain->revmap_mutex);
	if (hwirq < domain->revmap_size)
		__atomic_store_n(&domain->revmap[hwirq], irq_data, __ATOMIC_RELEASE);
	else
		(void)radix_tree_insert(&domain->revmap_tree, hwirq, irq_data);
}

void irq_domain_clear_mapping(irq_domain *domain, irq_hw_number_t hwirq)
{
	mutex_guard g(&domain->revmap_mutex);
	if (hwirq < domain->revmap_size)
		__atomic_store_n(&domain->revmap[hwirq], nullptr, __ATOMIC_RELEASE);
	else
		radix_tree_delete(&domain->revmap_tree, hwirq);
}

void irq_domain_disassociate(irq_domain *domain, unsigned int irq)
{
	irq_data *irq_data = irq_get_irq_data(irq);
	if (WARN(!irq_data || irq_data->domain != domain, "virq%i doesn't exist; cannot disassociate\n", irq))
		return;

	irq_hw_number_t hwirq = irq_data->hwirq;
	mutex_guard g(&irq_domain_mutex);
	irq_set_status_flags(irq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(irq, nullptr, nullptr);
	synchronize_irq(irq);
	if (domain->ops->unmap)
		domain->ops->unmap(domain, irq);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	irq_data->domain = nullptr;
	irq_data->hwirq = 0;
	domain->mapcount--;
	irq_domain_clear_mapping(domain, hwirq);
}

int irq_domain_associate_locked(irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq)
	ZORKA_REQUIRES(irq_domain_mutex)
{
	irq_data *irq_data = irq_get_irq_data(virq);
	if (WARN(hwirq >= domain->hwirq_max, "error: hwirq 0x%x is too large for %s\n", (int)hwirq, domain->name))
		return -EINVAL;
	if (WARN(!irq_data, "error: virq%i is not allocated", virq))
		return -EINVAL;
	if (WARN(irq_data->domain, "error: virq%i is already associated", virq))
		return -EINVAL;

	irq_data->hwirq = hwirq;
	irq_data->domain = domain;
	if (domain->ops->map) {
		int ret = domain->ops->map(domain, virq, hwirq);
		if (ret != 0) {
			// -EPERM: the interrupt belongs to firmware or another
			// service; quietly not ours.
			if (ret != -EPERM)
				pr_info("irq: %s didn't like hwirq-0x%lx to VIRQ%i mapping (rc=%d)\n", domain->name,
					hwirq, virq, ret);
			irq_data->domain = nullptr;
			irq_data->hwirq = 0;
			return ret;
		}
		// A domain without a name takes its chip's.
		if (!domain->name && irq_data->chip)
			domain->name = irq_data->chip->name;
	}
	domain->mapcount++;
	irq_domain_set_mapping(domain, hwirq, irq_data);
	return 0;
}

} // namespace

int irq_domain_associate(irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq)
{
	int ret;
	{
		mutex_guard g(&irq_domain_mutex);
		ret = irq_domain_associate_locked(domain, virq, hwirq);
	}
	if (!ret)
		irq_clear_status_flags(virq, IRQ_NOREQUEST);
	return ret;
}

void irq_domain_associate_many(irq_domain *domain, unsigned int irq_base, irq_hw_number_t hwirq_base, int count)
{
	for (int i = 0; i < count; i++)
		irq_domain_associate(domain, irq_base + (unsigned int)i, hwirq_base + (irq_hw_number_t)i);
}

int irq_domain_alloc_descs(int virq, unsigned int cnt, irq_hw_number_t hwirq, int node,
			   const irq_affinity_desc *affinity)
{
	if (virq >= 0)
		return __irq_alloc_descs(virq, (unsigned int)virq, cnt, node, nullptr, affinity);
	unsigned int hint = (unsigned int)(hwirq % (irq_hw_number_t)nr_irqs);
	if (hint == 0)
		hint++;
	int ret = __irq_alloc_descs(-1, hint, cnt, node, nullptr, affinity);
	if (ret <= 0 && hint > 1)
		ret = __irq_alloc_descs(-1, 1, cnt, node, nullptr, affinity);
	return ret;
}

unsigned int irq_create_mapping_affinity(irq_domain *domain, irq_hw_number_t hwirq,
					 const irq_affinity_desc *affinity)
{
	if (!domain)
		domain = irq_default_domain;
	if (!domain) {
		WARN(true, "%s(, %lx) called with NULL domain\n", "irq_create_mapping_affinity", hwirq);
		return 0;
	}

	unsigned int virq = irq_find_mapping(domain, hwirq);
	if (virq)
		return virq;

	int v = irq_domain_alloc_descs(-1, 1, hwirq, 0, affinity);
	if (v <= 0)
		return 0;
	if (irq_domain_associate(domain, (unsigned int)v, hwirq)) {
		irq_free_desc((unsigned int)v);
		return 0;
	}
	return (unsigned int)v;
}

irq_desc *__irq_resolve_mapping(irq_domain *domain, irq_hw_number_t hwirq, unsigned int *irq)
{
	if (!domain)
		domain = irq_default_domain;
	if (!domain)
		return nullptr;

	irq_desc *desc = nullptr;
	rcu_read_lock();
	irq_data *data;
	if (hwirq < domain->revmap_size)
		data = __atomic_load_n(&domain->revmap[hwirq], __ATOMIC_ACQUIRE);
	else
		data = (irq_data *)radix_tree_lookup(&domain->revmap_tree, hwirq);
	if (likely(data)) {
		desc = irq_data_to_desc(data);
		if (irq)
			*irq = data->irq;
	}
	rcu_read_unlock();
	return desc;
}

namespace {

int irq_domain_translate(irq_domain *d, irq_fwspec *fwspec, irq_hw_number_t *hwirq, unsigned int *type)
{
	if (d->ops->translate)
		return d->ops->translate(d, fwspec, hwirq, type);
	if (d->ops->xlate)
		return d->ops->xlate(d, to_of_node(fwspec->fwnode), fwspec->param, (unsigned int)fwspec->param_count,
				     hwirq, type);
	*hwirq = fwspec->param[0];
	return 0;
}

const char *fwnode_full_name(fwnode_handle *fwnode, char *buf, size_t size)
{
	if (!is_of_node(fwnode))
		return "<no-node>";
	return of_node_full_path(to_of_node(fwnode), buf, size);
}

} // namespace

unsigned int irq_create_fwspec_mapping(irq_fwspec *fwspec)
{
	irq_domain *domain;
	char path[128];

	if (fwspec->fwnode) {
		domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_WIRED);
		if (!domain)
			domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_ANY);
	} else {
		domain = irq_default_domain;
	}
	if (!domain) {
		pr_warn("irq: no irq domain found for %s !\n", fwnode_full_name(fwspec->fwnode, path, sizeof(path)));
		return 0;
	}

	irq_hw_number_t hwirq;
	unsigned int type = IRQ_TYPE_NONE;
	if (irq_domain_translate(domain, fwspec, &hwirq, &type))
		return 0;
	if (WARN_ON(type & ~IRQ_TYPE_SENSE_MASK))
		type &= IRQ_TYPE_SENSE_MASK;

	unsigned int virq = irq_find_mapping(domain, hwirq);
	if (virq) {
		if (type == IRQ_TYPE_NONE || type == irq_get_trigger_type(virq))
			return virq;
		if (irq_get_trigger_type(virq) == IRQ_TYPE_NONE) {
			irq_data *irq_data = irq_get_irq_data(virq);
			if (!irq_data)
				return 0;
			irqd_set_trigger_type(irq_data, type);
			return virq;
		}
		pr_warn("irq: type mismatch, failed to map hwirq-%lu for %s!\n", hwirq,
			fwnode_full_name(fwspec->fwnode, path, sizeof(path)));
		return 0;
	}

	if (irq_domain_is_hierarchy(domain)) {
		int v = irq_domain_alloc_irqs(domain, 1, -1, fwspec);
		if (v <= 0)
			return 0;
		virq = (unsigned int)v;
	} else {
		virq = irq_create_mapping(domain, hwirq);
		if (!virq)
			return virq;
	}

	irq_data *irq_data = irq_get_irq_data(virq);
	if (!irq_data) {
		if (irq_domain_is_hierarchy(domain))
			irq_domain_free_irqs(virq, 1);
		else
			irq_dispose_mapping(virq);
		return 0;
	}
	irqd_set_trigger_type(irq_data, type);
	return virq;
}

void irq_dispose_mapping(unsigned int virq)
{
	irq_data *irq_data = irq_get_irq_data(virq);
	if (!virq || !irq_data)
		return;
	irq_domain *domain = irq_data->domain;
	if (WARN_ON(domain == nullptr))
		return;
	if (irq_domain_is_hierarchy(domain)) {
		irq_domain_free_irqs(virq, 1);
	} else {
		irq_domain_disassociate(domain, virq);
		irq_free_desc(virq);
	}
}

// ---- translations ----

int irq_domain_xlate_onecell(irq_domain *, device_node *, const u32 *intspec, unsigned int intsize,
			     unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_xlate_twocell(irq_domain *, device_node *, const u32 *intspec, unsigned int intsize,
			     unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 2))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intspec[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

int irq_domain_xlate_onetwocell(irq_domain *, device_node *, const u32 *intspec, unsigned int intsize,
				unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intsize > 1 ? intspec[1] & IRQ_TYPE_SENSE_MASK : IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_translate_onecell(irq_domain *, irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 1))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_translate_twocell(irq_domain *, irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 2))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = fwspec->param[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

// ---- hierarchies ----

void irq_domain_reset_irq_data(irq_data *irq_data)
{
	irq_data->hwirq = 0;
	irq_data->chip = const_cast<irq_chip *>(&no_irq_chip);
	irq_data->chip_data = nullptr;
}

irq_data *irq_domain_get_irq_data(irq_domain *domain, unsigned int virq)
{
	for (irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data)
		if (d->domain == domain)
			return d;
	return nullptr;
}

int irq_domain_set_hwirq_and_chip(irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq,
				  const irq_chip *chip, void *chip_data)
{
	irq_data *d = irq_domain_get_irq_data(domain, virq);
	if (!d)
		return -ENOENT;
	d->hwirq = hwirq;
	d->chip = const_cast<irq_chip *>(chip ? chip : &no_irq_chip);
	d->chip_data = chip_data;
	return 0;
}

void irq_domain_set_info(irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq, const irq_chip *chip,
			 void *chip_data, irq_flow_handler_t handler, void *handler_data, const char *handler_name)
{
	irq_domain_set_hwirq_and_chip(domain, virq, hwirq, chip, chip_data);
	__irq_set_handler(virq, handler, 0, handler_name);
	irq_set_handler_data(virq, handler_data);
}

int irq_domain_disconnect_hierarchy(irq_domain *domain, unsigned int virq)
{
	irq_data *d = irq_domain_get_irq_data(domain, virq);
	if (!d)
		return -EINVAL;
	d->chip = irq_chip_trim_marker;
	return 0;
}

namespace {

void irq_domain_free_irq_data(unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_data *irq_data = irq_get_irq_data(virq + i);
		struct irq_data *tail = irq_data->parent_data;
		irq_data->parent_data = nullptr;
		irq_data->domain = nullptr;
		while (tail) {
			struct irq_data *tmp = tail;
			tail = tail->parent_data;
			kfree(tmp);
		}
	}
}

int irq_domain_alloc_irq_data(irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_data *irq_data = irq_get_irq_data(virq + i);
		irq_data->domain = domain;
		for (irq_domain *parent = domain->parent; parent; parent = parent->parent) {
			auto *d = (struct irq_data *)kzalloc(sizeof(struct irq_data), GFP_KERNEL);
			if (!d) {
				irq_domain_free_irq_data(virq, i + 1);
				return -ENOMEM;
			}
			irq_data->parent_data = d;
			d->irq = virq + i;
			d->common = irq_data->common;
			d->domain = parent;
			irq_data = d;
		}
	}
	return 0;
}

int irq_domain_trim_hierarchy(unsigned int virq)
{
	irq_data *irq_data = irq_get_irq_data(virq);
	if (!irq_data->chip || IS_ERR(irq_data->chip))
		return -EINVAL;

	struct irq_data *tail = nullptr;
	for (irq_data = irq_data->parent_data; irq_data; irq_data = irq_data->parent_data) {
		// A real chip below a trim marker, or no chip above one.
		if (tail && irq_data->chip && !IS_ERR(irq_data->chip))
			return -EINVAL;
		if (!irq_data->chip && !tail)
			return -EINVAL;
		if (IS_ERR(irq_data->chip)) {
			if (irq_data->chip != irq_chip_trim_marker)
				return -EINVAL;
			if (!tail) {
				// The level above this one becomes the tail.
				struct irq_data *above = irq_get_irq_data(virq);
				while (above->parent_data != irq_data)
					above = above->parent_data;
				tail = above;
			}
		}
	}
	if (!tail)
		return 0;

	pr_info("irq: IRQ%d: trimming hierarchy from %s\n", virq, tail->parent_data->domain->name);
	irq_data = tail->parent_data;
	tail->parent_data = nullptr;
	while (irq_data) {
		struct irq_data *tmp = irq_data;
		irq_data = irq_data->parent_data;
		kfree(tmp);
	}
	return 0;
}

void irq_domain_insert_irq(unsigned int virq)
{
	for (irq_data *data = irq_get_irq_data(virq); data; data = data->parent_data) {
		irq_domain *domain = data->domain;
		domain->mapcount++;
		irq_domain_set_mapping(domain, data->hwirq, data);
		if (!domain->name && data->chip)
			domain->name = data->chip->name;
	}
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
}

void irq_domain_remove_irq(unsigned int virq)
{
	for (irq_data *data = irq_get_irq_data(virq); data; data = data->parent_data) {
		irq_domain *domain = data->domain;
		domain->mapcount--;
		irq_domain_clear_mapping(domain, data->hwirq);
	}
}

void irq_domain_free_irqs_hierarchy(irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs)
{
	if (!domain->ops->free)
		return;
	for (unsigned int i = 0; i < nr_irqs; i++)
		if (irq_domain_get_irq_data(domain, irq_base + i))
			domain->ops->free(domain, irq_base + i, 1);
}

} // namespace

int irq_domain_alloc_irqs_hierarchy(irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs, void *arg)
{
	if (!domain->ops->alloc)
		return -ENOSYS;
	return domain->ops->alloc(domain, irq_base, nr_irqs, arg);
}

int irq_domain_alloc_irqs_parent(irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs, void *arg)
{
	if (!domain->parent)
		return -ENOSYS;
	return irq_domain_alloc_irqs_hierarchy(domain->parent, irq_base, nr_irqs, arg);
}

int __irq_domain_alloc_irqs(irq_domain *domain, int irq_base, unsigned int nr_irqs, int node, void *arg,
			    bool realloc, const irq_affinity_desc *affinity)
{
	if (!domain) {
		domain = irq_default_domain;
		if (WARN(!domain, "domain is NULL; cannot allocate IRQ\n"))
			return -EINVAL;
	}

	int virq;
	if (realloc && irq_base >= 0) {
		virq = irq_base;
	} else {
		virq = irq_domain_alloc_descs(irq_base, nr_irqs, 0, node, affinity);
		if (virq < 0)
			return virq;
	}

	if (irq_domain_alloc_irq_data(domain, (unsigned int)virq, nr_irqs)) {
		irq_free_descs((unsigned int)virq, nr_irqs);
		return -ENOMEM;
	}

	int ret;
	{
		mutex_guard g(&irq_domain_mutex);
		ret = irq_domain_alloc_irqs_hierarchy(domain, (unsigned int)virq, nr_irqs, arg);
		if (ret >= 0) {
			for (unsigned int i = 0; i < nr_irqs; i++) {
				ret = irq_domain_trim_hierarchy((unsigned int)virq + i);
				if (ret)
					break;
			}
			if (!ret) {
				for (unsigned int i = 0; i < nr_irqs; i++)
					irq_domain_insert_irq((unsigned int)virq + i);
				return virq;
			}
		}
	}
	irq_domain_free_irq_data((unsigned int)virq, nr_irqs);
	irq_free_descs((unsigned int)virq, nr_irqs);
	return ret;
}

void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs)
{
	irq_data *data = irq_get_irq_data(virq);
	if (WARN(!data || !data->domain || !data->domain->ops->free, "NULL pointer, cannot free irq\n"))
		return;

	{
		mutex_guard g(&irq_domain_mutex);
		for (unsigned int i = 0; i < nr_irqs; i++) {
			irq_set_status_flags(virq + i, IRQ_NOREQUEST);
			irq_set_chip_and_handler(virq + i, nullptr, nullptr);
			synchronize_irq(virq + i);
			__atomic_thread_fence(__ATOMIC_SEQ_CST);
			irq_domain_remove_irq(virq + i);
		}
		irq_domain_free_irqs_hierarchy(data->domain, virq, nr_irqs);
	}
	irq_domain_free_irq_data(virq, nr_irqs);
	irq_free_descs(virq, nr_irqs);
}

void irq_domain_free_irqs_parent(irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs)
{
	if (domain->parent)
		irq_domain_free_irqs_hierarchy(domain->parent, irq_base, nr_irqs);
}

void irq_domain_free_irqs_common(irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_data *d = irq_domain_get_irq_data(domain, virq + i);
		if (d)
			irq_domain_reset_irq_data(d);
	}
	irq_domain_free_irqs_parent(domain, virq, nr_irqs);
}

void irq_domain_free_irqs_top(irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_set_handler_data(virq + i, nullptr);
		__irq_set_handler(virq + i, nullptr, 0, nullptr);
	}
	irq_domain_free_irqs_common(domain, virq, nr_irqs);
}

namespace {

void __irq_domain_deactivate_irq(irq_data *irq_data)
{
	if (irq_data && irq_data->domain) {
		irq_domain *domain = irq_data->domain;
		if (domain->ops->deactivate)
			domain->ops->deactivate(domain, irq_data);
		if (irq_data->parent_data)
			__irq_domain_deactivate_irq(irq_data->parent_data);
	}
}

int __irq_domain_activate_irq(irq_data *irqd, bool reserve)
{
	int ret = 0;
	if (irqd && irqd->domain) {
		irq_domain *domain = irqd->domain;
		if (irqd->parent_data)
			ret = __irq_domain_activate_irq(irqd->parent_data, reserve);
		if (!ret && domain->ops->activate) {
			ret = domain->ops->activate(domain, irqd, reserve);
			if (ret && irqd->parent_data)
				__irq_domain_deactivate_irq(irqd->parent_data);
		}
	}
	return ret;
}

} // namespace

int irq_domain_activate_irq(irq_data *irq_data, bool reserve)
{
	int ret = 0;
	if (!irqd_is_activated(irq_data))
		ret = __irq_domain_activate_irq(irq_data, reserve);
	if (!ret)
		irqd_set(irq_data, IRQD_ACTIVATED);
	return ret;
}

void irq_domain_deactivate_irq(irq_data *irq_data)
{
	if (irqd_is_activated(irq_data)) {
		__irq_domain_deactivate_irq(irq_data);
		irqd_clear(irq_data, IRQD_ACTIVATED);
	}
}

int irq_domain_push_irq(irq_domain *domain, int virq, void *arg)
{
	irq_desc *desc = irq_to_desc((unsigned int)virq);
	if (!desc)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;
	if (!domain)
		return -EINVAL;
	if (WARN_ON(!irq_domain_is_hierarchy(domain)))
		return -EINVAL;
	irq_data *irq_data = irq_get_irq_data((unsigned int)virq);
	if (!irq_data)
		return -EINVAL;
	if (domain->parent != irq_data->domain)
		return -EINVAL;

	auto *parent_irq_data = (struct irq_data *)kzalloc(sizeof(struct irq_data), GFP_KERNEL);
	if (!parent_irq_data)
		return -ENOMEM;

	mutex_guard g(&irq_domain_mutex);
	*parent_irq_data = *irq_data;
	irq_data->parent_data = parent_irq_data;
	irq_data->domain = domain;
	irq_data->mask = 0;
	irq_data->hwirq = 0;
	irq_data->chip = nullptr;
	irq_data->chip_data = nullptr;

	int ret = irq_domain_alloc_irqs_hierarchy(domain, (unsigned int)virq, 1, arg);
	if (ret) {
		*irq_data = *parent_irq_data;
		kfree(parent_irq_data);
		return ret;
	}
	// The copied level's reverse map points at the copy now.
	irq_domain_set_mapping(parent_irq_data->domain, parent_irq_data->hwirq, parent_irq_data);
	domain->mapcount++;
	irq_domain_set_mapping(domain, irq_data->hwirq, irq_data);
	return 0;
}

int irq_domain_pop_irq(irq_domain *domain, int virq)
{
	irq_desc *desc = irq_to_desc((unsigned int)virq);
	if (!desc)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;
	if (!domain)
		return -EINVAL;
	irq_data *irq_data = irq_get_irq_data((unsigned int)virq);
	if (!irq_data)
		return -EINVAL;
	struct irq_data *tmp_irq_data = irq_domain_get_irq_data(domain, (unsigned int)virq);
	if (WARN_ON(irq_data != tmp_irq_data))
		return -EINVAL;
	if (WARN_ON(irq_data->domain != domain))
		return -EINVAL;
	struct irq_data *parent_irq_data = irq_data->parent_data;
	if (WARN_ON(!parent_irq_data))
		return -EINVAL;

	{
		mutex_guard g(&irq_domain_mutex);
		irq_data->parent_data = nullptr;
		irq_domain_clear_mapping(domain, irq_data->hwirq);
		domain->mapcount--;
		irq_domain_free_irqs_hierarchy(domain, (unsigned int)virq, 1);
		*irq_data = *parent_irq_data;
		irq_domain_set_mapping(irq_data->domain, irq_data->hwirq, irq_data);
	}
	kfree(parent_irq_data);
	return 0;
}

} // namespace zorka
