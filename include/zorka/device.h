// Devices: the least the memory allocators need of the device model until
// it exists: a name, the list of a device's DMA pools and its attribute
// files (which have no file system to appear in yet).
#pragma once

#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

struct device;

struct device_attribute {
	const char *name;
	unsigned short mode;
	long (*show)(device *dev, device_attribute *attr, char *buf);
};

struct device {
	const char *init_name;
	u64 coherent_dma_mask;
	list_head dma_pools;	// dma_pool::pools, under the pools' mutex
};

inline void device_initialize_dma(device *dev) { INIT_LIST_HEAD(&dev->dma_pools); }
inline const char *dev_name(const device *dev) { return dev->init_name ? dev->init_name : "(no name)"; }

[[nodiscard]] int device_create_file(device *dev, const device_attribute *attr);
void device_remove_file(device *dev, const device_attribute *attr);

} // namespace zorka
