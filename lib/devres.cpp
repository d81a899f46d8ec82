// Device-managed I/O mappings: each mapping is a resource of its device,
// undone when the driver detaches.
#include <asm/io.h>
#include <zorka/bug.h>
#include <zorka/device.h>
#include <zorka/devm_io.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/ioport.h>
#include <zorka/of_address.h>
#include <zorka/pci.h>

namespace zorka {

void devm_ioremap_release(device *, void *res)
{
	iounmap(*(void **)res);
}

int devm_ioremap_match(device *, void *res, void *match_data)
{
	return *(void **)res == match_data;
}

namespace {

void *__devm_ioremap(device *dev, resource_size_t offset, resource_size_t size,
		     devm_ioremap_type type)
{
	auto *ptr = (void **)devres_alloc(devm_ioremap_release, sizeof(void *), GFP_KERNEL);
	void *addr = nullptr;

	if (!ptr)
		return nullptr;
	switch (type) {
	case DEVM_IOREMAP:
		addr = ioremap(offset, size);
		break;
	case DEVM_IOREMAP_UC:
		break; // no uncached device mappings on this architecture
	case DEVM_IOREMAP_WC:
		addr = ioremap_wc(offset, size);
		break;
	case DEVM_IOREMAP_NP:
		addr = ioremap_np(offset, size);
		break;
	}
	if (addr) {
		*ptr = addr;
		devres_add(dev, ptr);
	} else {
		devres_free(ptr);
	}
	return addr;
}

} // namespace

void *devm_ioremap(device *dev, resource_size_t offset, resource_size_t size)
{
	return __devm_ioremap(dev, offset, size, DEVM_IOREMAP);
}

void *devm_ioremap_uc(device *dev, resource_size_t offset, resource_size_t size)
{
	return __devm_ioremap(dev, offset, size, DEVM_IOREMAP_UC);
}

void *devm_ioremap_wc(device *dev, resource_size_t offset, resource_size_t size)
{
	return __devm_ioremap(dev, offset, size, DEVM_IOREMAP_WC);
}

void *devm_ioremap_np(device *dev, resource_size_t offset, resource_size_t size)
{
	return __devm_ioremap(dev, offset, size, DEVM_IOREMAP_NP);
}

void devm_iounmap(device *dev, void *addr)
{
	WARN_ON(devres_destroy(dev, devm_ioremap_release, devm_ioremap_match, addr));
	iounmap(addr);
}

void *__devm_ioremap_resource(device *dev, const resource *res, devm_ioremap_type type)
{
	BUG_ON(!dev);
	if (!res || resource_type(res) != IORESOURCE_MEM) {
		dev_err(dev, "invalid resource\n");
		return ERR_PTR(-EINVAL);
	}
	if (type == DEVM_IOREMAP && (res->flags & IORESOURCE_MEM_NONPOSTED))
		type = DEVM_IOREMAP_NP;

	resource_size_t size = resource_size(res);
	char *pretty_name = res->name ? devm_kasprintf(dev, GFP_KERNEL, "%s %s", dev_name(dev), res->name)
				      : devm_kstrdup(dev, dev_name(dev), GFP_KERNEL);
	if (!pretty_name) {
		dev_err(dev, "can't generate pretty name for resource %pR\n", res);
		return ERR_PTR(-ENOMEM);
	}
	if (!devm_request_mem_region(dev, res->start, size, pretty_name)) {
		dev_err(dev, "can't request region for resource %pR\n", res);
		return ERR_PTR(-EBUSY);
	}
	void *dest = __devm_ioremap(dev, res->start, size, type);
	if (!dest) {
		dev_err(dev, "ioremap failed for resource %pR\n", res);
		devm_release_mem_region(dev, res->start, size);
		return ERR_PTR(-ENOMEM);
	}
	return dest;
}

void *devm_ioremap_resource(device *dev, const resource *res)
{
	return __devm_ioremap_resource(dev, res, DEVM_IOREMAP);
}

void *devm_ioremap_resource_wc(device *dev, const resource *res)
{
	return __devm_ioremap_resource(dev, res, DEVM_IOREMAP_WC);
}

void *devm_of_iomap(device *dev, device_node *node, int index, resource_size_t *size)
{
	resource res;

	if (of_address_to_resource(node, index, &res))
		return ERR_PTR(-EINVAL);
	if (size)
		*size = resource_size(&res);
	return __devm_ioremap_resource(dev, &res, DEVM_IOREMAP);
}

namespace {

void devm_ioport_map_release(device *, void *) {}

int devm_ioport_map_match(device *, void *res, void *match_data)
{
	return *(void **)res == match_data;
}

} // namespace

void *devm_ioport_map(device *dev, unsigned long port, unsigned int nr)
{
	auto *ptr = (void **)devres_alloc(devm_ioport_map_release, sizeof(void *), GFP_KERNEL);
	if (!ptr)
		return nullptr;
	void *addr = ioport_map(port, nr);
	*ptr = addr;
	devres_add(dev, ptr);
	return addr;
}

void devm_ioport_unmap(device *dev, void *addr)
{
	ioport_unmap(addr);
	WARN_ON(devres_destroy(dev, devm_ioport_map_release, devm_ioport_map_match, addr));
}

// Word by word, in ascending order, one access per word, no barriers.
void __iowrite32_copy(void *to, const void *from, size_t count)
{
	auto *dst = (volatile u32 *)to;
	auto *src = (const u32 *)from;
	for (size_t i = 0; i < count; i++)
		__raw_writel(src[i], dst + i);
}

void __ioread32_copy(void *to, const void *from, size_t count)
{
	auto *dst = (u32 *)to;
	auto *src = (const volatile u32 *)from;
	for (size_t i = 0; i < count; i++)
		dst[i] = __raw_readl(src + i);
}

void __iowrite64_copy(void *to, const void *from, size_t count)
{
	auto *dst = (volatile u64 *)to;
	auto *src = (const u64 *)from;
	for (size_t i = 0; i < count; i++)
		__raw_writeq(src[i], dst + i);
}

} // namespace zorka

// ---- managed PCI mappings ----

namespace zorka {

namespace {

struct pcim_iomap_devres {
	void *table[PCI_STD_NUM_BARS];
};

void pcim_iomap_release(device *gendev, void *res)
{
	pci_dev *dev = container_of(gendev, pci_dev, dev);
	auto *this_ = (pcim_iomap_devres *)res;

	for (int i = 0; i < PCI_STD_NUM_BARS; i++)
		if (this_->table[i])
			pci_iounmap(dev, this_->table[i]);
}

void **iomap_table(pci_dev *pdev)
{
	auto *dr = (pcim_iomap_devres *)devres_find(&pdev->dev, pcim_iomap_release, nullptr, nullptr);
	if (dr)
		return dr->table;
	auto *new_dr = (pcim_iomap_devres *)devres_alloc(pcim_iomap_release, sizeof(pcim_iomap_devres),
							 GFP_KERNEL);
	if (!new_dr)
		return nullptr;
	// Another caller may have installed one meanwhile: the first one stays.
	dr = (pcim_iomap_devres *)devres_get(&pdev->dev, new_dr, nullptr, nullptr);
	return dr->table;
}

} // namespace

void *const *pcim_iomap_table(pci_dev *pdev)
{
	return iomap_table(pdev);
}

void *pcim_iomap(pci_dev *pdev, int bar, unsigned long maxlen)
{
	BUG_ON(bar >= PCI_STD_NUM_BARS);
	void **tbl = iomap_table(pdev);
	if (!tbl || tbl[bar]) // a BAR is mapped at most once
		return nullptr;
	tbl[bar] = pci_iomap(pdev, bar, maxlen);
	return tbl[bar];
}

void pcim_iounmap(pci_dev *pdev, void *addr)
{
	pci_iounmap(pdev, addr);
	void **tbl = iomap_table(pdev);
	if (!tbl)
		return;
	for (int i = 0; i < PCI_STD_NUM_BARS; i++) {
		if (tbl[i] == addr) {
			tbl[i] = nullptr;
			return;
		}
	}
	WARN_ON(1);
}

int pcim_iomap_regions(pci_dev *pdev, int mask, const char *name)
{
	void **iomap = iomap_table(pdev);
	int i, rc;

	if (!iomap)
		return -ENOMEM;
	for (i = 0; i < PCI_STD_NUM_BARS; i++) {
		if (!(mask & (1 << i)))
			continue;
		rc = -EINVAL;
		if (!pci_resource_len(pdev, i))
			goto err_inval;
		rc = pci_request_region(pdev, i, name);
		if (rc)
			goto err_inval;
		rc = -ENOMEM;
		if (!pcim_iomap(pdev, i, 0))
			goto err_region;
	}
	return 0;

err_region:
	pci_release_region(pdev, i);
err_inval:
	while (--i >= 0) {
		if (!(mask & (1 << i)))
			continue;
		pcim_iounmap(pdev, iomap[i]);
		pci_release_region(pdev, i);
	}
	return rc;
}

int pcim_iomap_regions_request_all(pci_dev *pdev, int mask, const char *name)
{
	int request_mask = ((1 << PCI_STD_NUM_BARS) - 1) & ~mask;
	int rc = pci_request_selected_regions(pdev, request_mask, name);
	if (rc)
		return rc;
	rc = pcim_iomap_regions(pdev, mask, name);
	if (rc)
		pci_release_selected_regions(pdev, request_mask);
	return rc;
}

void pcim_iounmap_regions(pci_dev *pdev, int mask)
{
	void **iomap = iomap_table(pdev);
	if (!iomap)
		return;
	for (int i = 0; i < PCI_STD_NUM_BARS; i++) {
		if (!(mask & (1 << i)))
			continue;
		pcim_iounmap(pdev, iomap[i]);
		pci_release_region(pdev, i);
	}
}

} // namespace zorka
