// SoC identification devices, first form: the registered descriptions are
// kept in a list; the bus and its attribute files come with the device
// model.
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/list.h>
#include <zorka/slab.h>
#include <zorka/spinlock.h>
#include <zorka/sys_soc.h>

namespace zorka {

struct soc_device {
	list_head list;
	soc_device_attribute *attr;
};

namespace {

constinit DEFINE_SPINLOCK(soc_lock);
constinit LIST_HEAD(soc_devices);

} // namespace

soc_device *soc_device_register(soc_device_attribute *attr)
{
	auto *dev = (soc_device *)kzalloc(sizeof(soc_device), GFP_KERNEL);
	if (!dev)
		return (soc_device *)ERR_PTR(-ENOMEM);
	dev->attr = attr;
	spin_guard g(&soc_lock);
	list_add_tail(&dev->list, &soc_devices);
	return dev;
}

void soc_device_unregister(soc_device *dev)
{
	{
		spin_guard g(&soc_lock);
		list_del(&dev->list);
	}
	kfree(dev);
}

} // namespace zorka
