// Attribute files and object directories in sysfs.
//
// First form (see kernfs.h): directories and attribute entries are nodes of
// the tree; reading and writing the files comes with the file systems.
#pragma once

#include <zorka/kernfs.h>
#include <zorka/types.h>

namespace zorka {

struct kobject;

struct attribute {
	const char *name;
	umode_t mode;
};

struct attribute_group {
	const char *name;
	umode_t (*is_visible)(kobject *kobj, attribute *attr, int n);
	attribute **attrs;
};

struct sysfs_ops {
	ssize_t (*show)(kobject *kobj, attribute *attr, char *buf);
	ssize_t (*store)(kobject *kobj, attribute *attr, const char *buf, size_t count);
};

[[nodiscard]] int sysfs_create_dir_ns(kobject *kobj, const void *ns);
void sysfs_remove_dir(kobject *kobj);
[[nodiscard]] int sysfs_create_file_ns(kobject *kobj, const attribute *attr, const void *ns);
void sysfs_remove_file_ns(kobject *kobj, const attribute *attr, const void *ns);
[[nodiscard]] int internal_create_group(kobject *kobj, int update, const attribute_group *grp);
void sysfs_remove_group(kobject *kobj, const attribute_group *grp);
[[nodiscard]] int sysfs_create_groups(kobject *kobj, const attribute_group *const *groups);
void sysfs_remove_groups(kobject *kobj, const attribute_group *const *groups);

} // namespace zorka
