// Device attribute files, least form: there is no sysfs to show them in
// yet, so creating one only checks its arguments.
#include <zorka/device.h>
#include <zorka/errno.h>

namespace zorka {

int device_create_file(device *dev, const device_attribute *attr)
{
	if (!dev || !attr || !attr->name)
		return -EINVAL;
	return 0;
}

void device_remove_file(device *, const device_attribute *)
{
}

} // namespace zorka
