// Device basics, least form: names and device-prefixed messages.
#include <zorka/device.h>
#include <zorka/errno.h>
#include <zorka/sprintf.h>

namespace zorka {

void device_initialize(device *dev)
{
	spin_lock_init(&dev->devres_lock);
	INIT_LIST_HEAD(&dev->devres_head);
	INIT_LIST_HEAD(&dev->dma_pools);
}

int device_create_file(device *dev, const device_attribute *attr)
{
	if (!dev || !attr || !attr->name)
		return -EINVAL;
	return 0;
}

void device_remove_file(device *, const device_attribute *)
{
}

const char *dev_name(const device *dev)
{
	return dev->init_name ? dev->init_name : dev->kobj.name;
}

const char *dev_driver_string(const device *)
{
	// No drivers, buses or classes yet.
	return "";
}

void _dev_err(const device *dev, const char *fmt, ...)
{
	char buf[256];
	va_list args;
	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	printk(KERN_ERR "%s %s: %s", dev_driver_string(dev), dev_name(dev), buf);
}

void _dev_warn(const device *dev, const char *fmt, ...)
{
	char buf[256];
	va_list args;
	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	printk(KERN_WARNING "%s %s: %s", dev_driver_string(dev), dev_name(dev), buf);
}

} // namespace zorka
