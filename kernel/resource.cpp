// The resource tree, least form: busy regions requested directly below a
// root, refused on any overlap, and their managed forms.
#include <zorka/bug.h>
#include <zorka/device.h>
#include <zorka/ioport.h>
#include <zorka/printk.h>
#include <zorka/slab.h>

namespace zorka {

constinit resource ioport_resource = { .start = 0, .end = 0xffffff, .name = "PCI IO",
				       .flags = IORESOURCE_IO, .desc = 0, .parent = nullptr,
				       .sibling = nullptr, .child = nullptr };
constinit resource iomem_resource = { .start = 0, .end = ~(resource_size_t)0, .name = "PCI mem",
				      .flags = IORESOURCE_MEM, .desc = 0, .parent = nullptr,
				      .sibling = nullptr, .child = nullptr };

namespace {

constinit DEFINE_SPINLOCK(resource_lock);

} // namespace

resource *__request_region(resource *parent, resource_size_t start, resource_size_t n,
			   const char *name, int flags)
{
	resource_size_t end = start + n - 1;
	if (!n || end < start || start < parent->start || end > parent->end)
		return nullptr;
	auto *res = (resource *)kzalloc(sizeof(resource), GFP_KERNEL);
	if (!res)
		return nullptr;
	res->name = name;
	res->start = start;
	res->end = end;
	res->flags = resource_type(parent) | (unsigned long)flags | IORESOURCE_BUSY;
	res->parent = parent;

	unsigned long irq;
	spin_lock_irqsave(&resource_lock, irq);
	// Children are kept in address order.
	resource **p = &parent->child;
	while (*p && (*p)->end < start)
		p = &(*p)->sibling;
	if (*p && (*p)->start <= end) {
		spin_unlock_irqrestore(&resource_lock, irq);
		kfree(res);
		return nullptr;
	}
	res->sibling = *p;
	*p = res;
	spin_unlock_irqrestore(&resource_lock, irq);
	return res;
}

void __release_region(resource *parent, resource_size_t start, resource_size_t n)
{
	resource_size_t end = start + n - 1;
	unsigned long irq;

	spin_lock_irqsave(&resource_lock, irq);
	for (resource **p = &parent->child; *p; p = &(*p)->sibling) {
		resource *res = *p;
		if (res->start == start && res->end == end && (res->flags & IORESOURCE_BUSY)) {
			*p = res->sibling;
			spin_unlock_irqrestore(&resource_lock, irq);
			kfree(res);
			return;
		}
	}
	spin_unlock_irqrestore(&resource_lock, irq);
	printk(KERN_WARNING "Trying to free nonexistent resource <%016llx-%016llx>\n",
	       (unsigned long long)start, (unsigned long long)end);
}

namespace {

struct region_devres {
	resource *parent;
	resource_size_t start;
	resource_size_t n;
};

void devm_region_release(device *, void *res)
{
	auto *r = (region_devres *)res;
	__release_region(r->parent, r->start, r->n);
}

int devm_region_match(device *, void *res, void *match_data)
{
	auto *r = (region_devres *)res, *m = (region_devres *)match_data;
	return r->parent == m->parent && r->start == m->start && r->n == m->n;
}

} // namespace

resource *__devm_request_region(device *dev, resource *parent, resource_size_t start,
				resource_size_t n, const char *name)
{
	auto *dr = (region_devres *)devres_alloc(devm_region_release, sizeof(region_devres),
						 GFP_KERNEL);
	if (!dr)
		return nullptr;
	*dr = { parent, start, n };
	resource *res = __request_region(parent, start, n, name, 0);
	if (res)
		devres_add(dev, dr);
	else
		devres_free(dr);
	return res;
}

void __devm_release_region(device *dev, resource *parent, resource_size_t start, resource_size_t n)
{
	region_devres match = { parent, start, n };

	__release_region(parent, start, n);
	WARN_ON(devres_destroy(dev, devm_region_release, devm_region_match, &match));
}

} // namespace zorka
