// Interrupt specifiers: from a device's index-th interrupt to the
// controller node and cells that finally handle it, through interrupt
// parents and nexus maps; and the boot-time start of the controllers.
#include <zorka/errno.h>
#include <zorka/irqdomain.h>
#include <zorka/list.h>
#include <zorka/of_irq.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace zorka {

namespace {

device_node *of_irq_find_parent_raw(device_node *child)
{
	device_node *p = child;
	do {
		u32 parent;
		if (of_property_read_u32(p, "interrupt-parent", &parent))
			p = of_get_parent(p);
		else
			p = of_find_node_by_phandle(parent);
	} while (p && !of_get_property(p, "#interrupt-cells", nullptr));
	return p;
}

} // namespace

device_node *of_irq_find_parent(device_node *child)
{
	if (!child)
		return nullptr;
	return of_irq_find_parent_raw(child);
}

int of_irq_parse_raw(const __be32 *addr, of_phandle_args *out_irq)
{
	device_node *ipar = out_irq->np;
	u32 intsize = 1, addrsize;
	__be32 initial_match_array[MAX_PHANDLE_ARGS];
	const __be32 *match_array = initial_match_array;

	// The first node with #interrupt-cells, walking interrupt parents.
	do {
		if (!of_property_read_u32(ipar, "#interrupt-cells", &intsize))
			break;
		ipar = of_irq_find_parent_raw(ipar);
	} while (ipar);
	if (!ipar)
		return -EINVAL;
	if ((int)intsize != out_irq->args_count)
		return -EINVAL;

	addrsize = 2;
	for (device_node *old = ipar; old; old = of_get_parent(old)) {
		const __be32 *tmp = (const __be32 *)of_get_property(old, "#address-cells", nullptr);
		if (tmp) {
			addrsize = be32_to_cpu(*tmp);
			break;
		}
	}
	if (addrsize + intsize > MAX_PHANDLE_ARGS) {
		WARN_ON(true);
		return -EFAULT;
	}

	for (u32 i = 0; i < addrsize; i++)
		initial_match_array[i] = addr ? addr[i] : 0;
	for (u32 i = 0; i < intsize; i++)
		initial_match_array[addrsize + i] = cpu_to_be32(out_irq->args[i]);

	while (ipar) {
		if (of_property_read_bool(ipar, "interrupt-controller"))
			return 0;

		int imaplen;
		const __be32 *imap = (const __be32 *)of_get_property(ipar, "interrupt-map", &imaplen);
		if (!imap) {
			ipar = of_irq_find_parent_raw(ipar);
			continue;
		}
		if (addrsize && !addr)
			return -EINVAL;
		imaplen /= 4;
		const __be32 *imask = (const __be32 *)of_get_property(ipar, "interrupt-map-mask", nullptr);

		device_node *newpar = nullptr;
		bool match = false;
		u32 newintsize = 0, newaddrsize = 0;
		while (imaplen > (int)(addrsize + intsize + 1) && !match) {
			match = true;
			for (u32 i = 0; i < addrsize + intsize; i++, imaplen--) {
				__be32 mask = imask ? imask[i] : cpu_to_be32(0xffffffffu);
				match &= !((match_array[i] ^ *imap++) & mask);
			}
			newpar = of_find_node_by_phandle(be32_to_cpup(imap));
			imap++;
			--imaplen;
			if (!newpar)
				return -EINVAL;
			if (!of_device_is_available(newpar))
				match = false;
			if (of_property_read_u32(newpar, "#interrupt-cells", &newintsize))
				return -EINVAL;
			if (of_property_read_u32(newpar, "#address-cells", &newaddrsize))
				newaddrsize = 0;
			if (newaddrsize + newintsize > MAX_PHANDLE_ARGS || imaplen < (int)(newaddrsize + newintsize)) {
				WARN_ON(true);
				return -EFAULT;
			}
			imap += newaddrsize + newintsize;
			imaplen -= (int)(newaddrsize + newintsize);
		}
		if (!match)
			return -EINVAL;

		// The entry's parent specifier becomes the specifier; its
		// parent address and cells the key.
		match_array = imap - newaddrsize - newintsize;
		for (u32 i = 0; i < newintsize; i++)
			out_irq->args[i] = be32_to_cpup(imap - newintsize + i);
		out_irq->args_count = (int)newintsize;
		intsize = newintsize;
		addrsize = newaddrsize;
		if (ipar == newpar)
			return 0;
		ipar = newpar;
		out_irq->np = newpar;
	}
	return -ENOENT;
}

int of_irq_parse_one(device_node *device, int index, of_phandle_args *out_irq)
{
	const __be32 *addr = (const __be32 *)of_get_property(device, "reg", nullptr);

	int res = of_parse_phandle_with_args(device, "interrupts-extended", "#interrupt-cells", index, out_irq);
	if (!res)
		return of_irq_parse_raw(addr, out_irq);

	device_node *p = of_irq_find_parent(device);
	if (!p)
		return -EINVAL;
	u32 intsize;
	if (of_property_read_u32(p, "#interrupt-cells", &intsize))
		return -EINVAL;
	if (intsize > MAX_PHANDLE_ARGS)
		return -EINVAL;

	out_irq->np = p;
	out_irq->args_count = (int)intsize;
	for (u32 i = 0; i < intsize; i++) {
		res = of_property_read_u32_index(device, "interrupts", (u32)index * intsize + i, out_irq->args + i);
		if (res)
			return res;
	}
	return of_irq_parse_raw(addr, out_irq);
}

unsigned int irq_create_of_mapping(of_phandle_args *irq_data)
{
	irq_fwspec fwspec = {};
	fwspec.fwnode = of_fwnode_handle(irq_data->np);
	fwspec.param_count = irq_data->args_count;
	for (int i = 0; i < irq_data->args_count; i++)
		fwspec.param[i] = irq_data->args[i];
	return irq_create_fwspec_mapping(&fwspec);
}

unsigned int irq_of_parse_and_map(device_node *dev, int index)
{
	of_phandle_args oirq;
	if (of_irq_parse_one(dev, index, &oirq))
		return 0;
	return irq_create_of_mapping(&oirq);
}

int of_irq_get(device_node *dev, int index)
{
	of_phandle_args oirq;
	int rc = of_irq_parse_one(dev, index, &oirq);
	if (rc)
		return rc;
	irq_domain *domain = irq_find_matching_fwnode(of_fwnode_handle(oirq.np), DOMAIN_BUS_WIRED);
	if (!domain)
		domain = irq_find_matching_fwnode(of_fwnode_handle(oirq.np), DOMAIN_BUS_ANY);
	if (!domain)
		return -EPROBE_DEFER;
	return (int)irq_create_of_mapping(&oirq);
}

int of_irq_get_byname(device_node *dev, const char *name)
{
	if (!name)
		return -EINVAL;
	int index = of_property_match_string(dev, "interrupt-names", name);
	if (index < 0)
		return index;
	return of_irq_get(dev, index);
}

int of_irq_count(device_node *dev)
{
	of_phandle_args irq;
	int nr = 0;
	while (of_irq_parse_one(dev, nr, &irq) == 0)
		nr++;
	return nr;
}

namespace {

struct of_intc_desc {
	list_head list;
	of_irq_init_cb_t irq_init_cb;
	device_node *dev;
	device_node *interrupt_parent;
};

} // namespace

void of_irq_init(const of_device_id *matches)
{
	LIST_HEAD(intc_desc_list);
	LIST_HEAD(intc_parent_list);
	of_intc_desc *desc, *temp_desc;

	for (device_node *np = of_find_matching_node(nullptr, matches); np;
	     np = of_find_matching_node(np, matches)) {
		if (!of_property_read_bool(np, "interrupt-controller") || !of_device_is_available(np))
			continue;
		const of_device_id *match = of_match_node(matches, np);
		if (!match->data) {
			pr_warn("of_irq_init: no init function for %s\n", match->compatible);
			continue;
		}
		desc = (of_intc_desc *)kzalloc(sizeof(*desc), GFP_KERNEL);
		if (!desc)
			goto err;
		desc->irq_init_cb = (of_irq_init_cb_t)match->data;
		desc->dev = np;
		desc->interrupt_parent = of_irq_find_parent(np);
		if (desc->interrupt_parent == np)
			desc->interrupt_parent = nullptr;
		list_add_tail(&desc->list, &intc_desc_list);
	}

	{
		device_node *parent = nullptr;
		while (!list_empty(&intc_desc_list)) {
			list_for_each_entry_safe(desc, temp_desc, &intc_desc_list, list) {
				if (desc->interrupt_parent != parent)
					continue;
				list_del(&desc->list);
				of_node_set_flag(desc->dev, OF_POPULATED);
				int ret = desc->irq_init_cb(desc->dev, desc->interrupt_parent);
				if (ret) {
					of_node_clear_flag(desc->dev, OF_POPULATED);
					kfree(desc);
					continue;
				}
				list_add_tail(&desc->list, &intc_parent_list);
			}

			desc = list_first_entry_or_null(&intc_parent_list, of_intc_desc, list);
			if (!desc) {
				pr_err("OF: of_irq_init: children remain, but no parents\n");
				break;
			}
			list_del(&desc->list);
			parent = desc->dev;
			kfree(desc);
		}
	}

	list_for_each_entry_safe(desc, temp_desc, &intc_parent_list, list) {
		list_del(&desc->list);
		kfree(desc);
	}
err:
	list_for_each_entry_safe(desc, temp_desc, &intc_desc_list, list) {
		list_del(&desc->list);
		kfree(desc);
	}
}

} // namespace zorka
