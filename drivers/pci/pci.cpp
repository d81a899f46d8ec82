// Requests of PCI BAR regions, least form, with the managed device's
// record of what it holds.
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/kernel.h>
#include <zorka/pci.h>

namespace zorka {

namespace {

pci_devres *find_pci_dr(pci_dev *pdev)
{
	if (!pdev->is_managed)
		return nullptr;
	return (pci_devres *)devres_find(&pdev->dev, pcim_release, nullptr, nullptr);
}

} // namespace

void pcim_release(device *dev, void *res)
{
	pci_dev *pdev = container_of(dev, pci_dev, dev);
	auto *dr = (pci_devres *)res;

	for (int i = 0; i < PCI_NUM_RESOURCES; i++)
		if (dr->region_mask & (1UL << i))
			pci_release_region(pdev, i);
}

int __pci_request_region(pci_dev *pdev, int bar, const char *name, int exclusive)
{
	resource_size_t len = pci_resource_len(pdev, bar);
	resource_size_t start = pci_resource_start(pdev, bar);
	unsigned long flags = pci_resource_flags(pdev, bar);

	if (!len)
		return 0;
	if (flags & IORESOURCE_IO) {
		if (!__request_region(&ioport_resource, start, len, name, 0))
			goto busy;
	} else if (flags & IORESOURCE_MEM) {
		if (!__request_region(&iomem_resource, start, len, name,
				      exclusive ? (int)IORESOURCE_EXCLUSIVE : 0))
			goto busy;
	}
	if (pci_devres *dr = find_pci_dr(pdev))
		dr->region_mask |= 1UL << bar;
	return 0;
busy:
	dev_warn(&pdev->dev, "BAR %d: can't reserve %pR\n", bar, &pdev->resource[bar]);
	return -EBUSY;
}

void pci_release_region(pci_dev *pdev, int bar)
{
	resource_size_t len = pci_resource_len(pdev, bar);
	unsigned long flags = pci_resource_flags(pdev, bar);

	if (!len)
		return;
	if (flags & IORESOURCE_IO)
		__release_region(&ioport_resource, pci_resource_start(pdev, bar), len);
	else if (flags & IORESOURCE_MEM)
		__release_region(&iomem_resource, pci_resource_start(pdev, bar), len);
	if (pci_devres *dr = find_pci_dr(pdev))
		dr->region_mask &= ~(1UL << bar);
}

int pci_request_selected_regions(pci_dev *pdev, int bars, const char *name)
{
	int i;

	for (i = 0; i < PCI_STD_NUM_BARS; i++)
		if ((bars & (1 << i)) && __pci_request_region(pdev, i, name, 0))
			goto err;
	return 0;
err:
	while (--i >= 0)
		if (bars & (1 << i))
			pci_release_region(pdev, i);
	return -EBUSY;
}

void pci_release_selected_regions(pci_dev *pdev, int bars)
{
	for (int i = 0; i < PCI_STD_NUM_BARS; i++)
		if (bars & (1 << i))
			pci_release_region(pdev, i);
}

} // namespace zorka
