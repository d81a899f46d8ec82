// PCI devices, least form: a device's resources (the six standard BARs
// first) and the requests of their regions. Buses, configuration space and
// enumeration come with the PCI subsystem.
#pragma once

#include <zorka/device.h>
#include <zorka/ioport.h>

namespace zorka {

constexpr int PCI_STD_NUM_BARS = 6;
constexpr int PCI_NUM_RESOURCES = 17;

struct pci_dev {
	device dev;
	resource resource[PCI_NUM_RESOURCES];
	unsigned int is_managed : 1;
};

inline resource_size_t pci_resource_start(const pci_dev *pdev, int bar)
{
	return pdev->resource[bar].start;
}
inline resource_size_t pci_resource_len(const pci_dev *pdev, int bar)
{
	const resource *r = &pdev->resource[bar];
	return r->end ? r->end - r->start + 1 : 0;
}
inline unsigned long pci_resource_flags(const pci_dev *pdev, int bar)
{
	return pdev->resource[bar].flags;
}

// The managed device's record: the BARs requested while managed.
struct pci_devres {
	unsigned long region_mask;
};
void pcim_release(device *dev, void *res);

[[nodiscard]] int __pci_request_region(pci_dev *pdev, int bar, const char *name, int exclusive);
[[nodiscard]] inline int pci_request_region(pci_dev *pdev, int bar, const char *name)
{
	return __pci_request_region(pdev, bar, name, 0);
}
void pci_release_region(pci_dev *pdev, int bar);
[[nodiscard]] int pci_request_selected_regions(pci_dev *pdev, int bars, const char *name);
void pci_release_selected_regions(pci_dev *pdev, int bars);

// Mappings of BARs (not managed).
void *pci_iomap_range(pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen);
void *pci_iomap(pci_dev *dev, int bar, unsigned long maxlen);
void *pci_iomap_wc_range(pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen);
void *pci_iomap_wc(pci_dev *dev, int bar, unsigned long maxlen);
void pci_iounmap(pci_dev *dev, void *addr);

// Managed mappings: one table of the standard BARs per device.
void *const *pcim_iomap_table(pci_dev *pdev);
void *pcim_iomap(pci_dev *pdev, int bar, unsigned long maxlen);
void pcim_iounmap(pci_dev *pdev, void *addr);
[[nodiscard]] int pcim_iomap_regions(pci_dev *pdev, int mask, const char *name);
[[nodiscard]] int pcim_iomap_regions_request_all(pci_dev *pdev, int mask, const char *name);
void pcim_iounmap_regions(pci_dev *pdev, int mask);

} // namespace zorka
