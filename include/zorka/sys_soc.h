// System-on-chip identification devices.
#pragma once

namespace zorka {

struct soc_device_attribute {
	const char *machine;
	const char *family;
	const char *revision;
	const char *serial_number;
	const char *soc_id;
	const void *data;
};

struct soc_device;

// Registers a SoC described by `attr` (kept by reference); an error pointer
// on failure.
soc_device *soc_device_register(soc_device_attribute *attr);
void soc_device_unregister(soc_device *dev);

} // namespace zorka
