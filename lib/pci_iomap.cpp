// Mappings of PCI BARs, whatever their kind: ports give a cookie in the
// port window, memory a device mapping.
#include <asm/io.h>
#include <asm/page-def.h>
#include <zorka/pci.h>

namespace zorka {

namespace {

void *iomap_range(pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen, bool wc)
{
	if (bar < 0 || bar >= PCI_NUM_RESOURCES)
		return nullptr;
	resource_size_t start = pci_resource_start(dev, bar);
	resource_size_t len = pci_resource_len(dev, bar);
	unsigned long flags = pci_resource_flags(dev, bar);

	if (len <= offset || !start)
		return nullptr;
	len -= offset;
	start += offset;
	if (maxlen && len > maxlen)
		len = maxlen;
	if (flags & IORESOURCE_IO)
		return wc ? nullptr : ioport_map(start, len);
	if (flags & IORESOURCE_MEM)
		return wc ? ioremap_wc(start, len) : ioremap(start, len);
	return nullptr;
}

} // namespace

void *pci_iomap_range(pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen)
{
	return iomap_range(dev, bar, offset, maxlen, false);
}

void *pci_iomap_wc_range(pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen)
{
	return iomap_range(dev, bar, offset, maxlen, true);
}

void *pci_iomap(pci_dev *dev, int bar, unsigned long maxlen)
{
	return pci_iomap_range(dev, bar, 0, maxlen);
}

void *pci_iomap_wc(pci_dev *dev, int bar, unsigned long maxlen)
{
	return pci_iomap_wc_range(dev, bar, 0, maxlen);
}

void pci_iounmap(pci_dev *, void *addr)
{
	auto a = (unsigned long)addr;
	if (a >= PCI_IOBASE && a < PCI_IOBASE + PCI_IO_SIZE)
		return; // a port cookie: nothing was mapped
	iounmap((void *)(a & PAGE_MASK));
}

} // namespace zorka
