// Device-managed I/O mappings: undone when the device's driver detaches.
#pragma once

#include <zorka/device.h>
#include <zorka/ioport.h>
#include <zorka/of.h>

namespace zorka {

enum devm_ioremap_type {
	DEVM_IOREMAP = 0,
	DEVM_IOREMAP_UC,
	DEVM_IOREMAP_WC,
	DEVM_IOREMAP_NP,
};

void devm_ioremap_release(device *dev, void *res);
int devm_ioremap_match(device *dev, void *res, void *match_data);

// The mapped address, or NULL.
void *devm_ioremap(device *dev, resource_size_t offset, resource_size_t size);
void *devm_ioremap_uc(device *dev, resource_size_t offset, resource_size_t size);
void *devm_ioremap_wc(device *dev, resource_size_t offset, resource_size_t size);
void *devm_ioremap_np(device *dev, resource_size_t offset, resource_size_t size);
void devm_iounmap(device *dev, void *addr);

// The mapped address or an error pointer: the region is requested (busy)
// and mapped, both managed.
void *__devm_ioremap_resource(device *dev, const resource *res, devm_ioremap_type type);
void *devm_ioremap_resource(device *dev, const resource *res);
void *devm_ioremap_resource_wc(device *dev, const resource *res);
void *devm_of_iomap(device *dev, device_node *node, int index, resource_size_t *size);

void *devm_ioport_map(device *dev, unsigned long port, unsigned int nr);
void devm_ioport_unmap(device *dev, void *addr);

} // namespace zorka
