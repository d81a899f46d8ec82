// Devices, least form: a name and the list of device-managed resources
// (devres) that are released, newest first, when the driver detaches or
// the device goes away. Buses, drivers and classes come with the device
// model.
#pragma once

#include <zorka/gfp.h>
#include <zorka/kobject.h>
#include <zorka/list.h>
#include <zorka/printk.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

struct device;

// An attribute file of a device (no file system shows them yet).
struct device_attribute {
	const char *name;
	unsigned short mode;
	long (*show)(device *dev, device_attribute *attr, char *buf);
};

struct device {
	kobject kobj;
	// The name given before registration; the kobject's name otherwise.
	const char *init_name;
	spinlock_t devres_lock;
	list_head devres_head;
	u64 coherent_dma_mask;
	list_head dma_pools; // dma_pool::pools, under the pools' mutex
};

void device_initialize(device *dev);
const char *dev_name(const device *dev);
// The bound driver's name, else the bus's, else the class's, else "".
const char *dev_driver_string(const device *dev);

void _dev_err(const device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_warn(const device *dev, const char *fmt, ...) __printf(2, 3);
#define dev_err(dev, fmt, ...) ::zorka::_dev_err(dev, fmt, ##__VA_ARGS__)
#define dev_warn(dev, fmt, ...) ::zorka::_dev_warn(dev, fmt, ##__VA_ARGS__)

// Attribute files: checked, then kept nowhere until sysfs shows them.
[[nodiscard]] int device_create_file(device *dev, const device_attribute *attr);
void device_remove_file(device *dev, const device_attribute *attr);

// ---- device resources ----

using dr_release_t = void (*)(device *dev, void *res);
using dr_match_t = int (*)(device *dev, void *res, void *match_data);

// The record's header; the caller's data starts at byte 128.
struct devres_node {
	list_head entry;
	dr_release_t release;
	const char *name;
	size_t size;
};

[[nodiscard]] void *__devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid,
					const char *name);
#define devres_alloc(release, size, gfp) ::zorka::__devres_alloc_node(release, size, gfp, -1, #release)
void devres_free(void *res);
void devres_add(device *dev, void *res);
void *devres_find(device *dev, dr_release_t release, dr_match_t match, void *match_data);
void *devres_get(device *dev, void *new_res, dr_match_t match, void *match_data);
void *devres_remove(device *dev, dr_release_t release, dr_match_t match, void *match_data);
// Remove and free without releasing / remove, release and free: 0 or -ENOENT.
int devres_destroy(device *dev, dr_release_t release, dr_match_t match, void *match_data);
int devres_release(device *dev, dr_release_t release, dr_match_t match, void *match_data);
// Releases every record, newest first (driver detach, device release);
// returns how many there were.
int devres_release_all(device *dev);

[[nodiscard]] int devm_add_action(device *dev, void (*action)(void *), void *data);
[[nodiscard]] void *devm_kmalloc(device *dev, size_t size, gfp_t gfp);
[[nodiscard]] char *devm_kstrdup(device *dev, const char *s, gfp_t gfp);
[[nodiscard]] char *devm_kasprintf(device *dev, gfp_t gfp, const char *fmt, ...) __printf(3, 4);

} // namespace zorka
